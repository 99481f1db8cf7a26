list(APPEND SCOPE_UI_SOURCES record/ui/Screenshot.cpp)
