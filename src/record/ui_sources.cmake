list(APPEND SCOPE_UI_SOURCES record/Screenshot.cpp)
