list(APPEND SCOPE_UI_SOURCES
  app/AnalysisPane.cpp
  app/DeviceDiscovery.cpp
  app/DeviceTabsController.cpp
  app/FrameLayout.cpp
  app/ImportChannel.cpp
  app/Language.cpp
  app/MainFrame.cpp
  app/PageFlow.cpp
  app/PanelController.cpp
  app/PanelState.cpp
  app/Profile.cpp
  app/QtTranslations.cpp
  app/StatusBarView.cpp
  app/TabStripView.cpp
  app/WorkKeeper.cpp
)
