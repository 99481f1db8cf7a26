list(APPEND SCOPE_CORE_SOURCES
  tabs/CloudConnection.cpp
  tabs/CompositeDevice.cpp
  tabs/Recording.cpp
  tabs/References.cpp
  tabs/TabList.cpp
  tabs/TabMeasure.cpp
)
