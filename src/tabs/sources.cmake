list(APPEND SCOPE_CORE_SOURCES
  tabs/CompositeDevice.cpp
  tabs/Recording.cpp
  tabs/References.cpp
  tabs/TabList.cpp
  tabs/TabMeasure.cpp
)
