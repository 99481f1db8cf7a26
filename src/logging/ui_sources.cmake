list(APPEND SCOPE_UI_SOURCES logging/ui/LogPlotView.cpp)
list(APPEND SCOPE_UI_SOURCES logging/ui/MeasurementLogDialog.cpp)
list(APPEND SCOPE_UI_SOURCES logging/ui/LogSetupDialog.cpp)
