list(APPEND SCOPE_UI_SOURCES
  views/LeftPanel.cpp
  views/LeftPanelLayout.cpp
  views/MeasureBar.cpp
  views/PagePaint.cpp
  views/PlotModeButton.cpp
  views/PlotPainter.cpp
  views/FftView.cpp
  views/StatsTable.cpp
  views/Theme.cpp
  views/TopBarView.cpp
  views/WaveformView.cpp
)
