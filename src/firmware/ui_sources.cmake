list(APPEND SCOPE_UI_SOURCES firmware/FwUpdatePanel.cpp)
