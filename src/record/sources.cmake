list(APPEND SCOPE_CORE_SOURCES)
list(APPEND SCOPE_CORE_SOURCES record/CsvRecorder.cpp)
list(APPEND SCOPE_CORE_SOURCES record/PlaybackChannel.cpp)
list(APPEND SCOPE_CORE_SOURCES record/Recording.cpp)
