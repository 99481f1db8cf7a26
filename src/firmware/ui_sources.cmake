list(APPEND SCOPE_UI_SOURCES firmware/ui/FwUpdatePanel.cpp)
list(APPEND SCOPE_UI_SOURCES firmware/ui/FirmwarePage.cpp)
