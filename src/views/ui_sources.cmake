list(APPEND SCOPE_UI_SOURCES views/LeftPanel.cpp)
list(APPEND SCOPE_UI_SOURCES views/PlotPainter.cpp)
list(APPEND SCOPE_UI_SOURCES views/Theme.cpp)
list(APPEND SCOPE_UI_SOURCES views/WaveformView.cpp)
