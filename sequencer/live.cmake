# Live play: the transport and the timers it is driven by.
set(KELVANE_TRANSPORT_SOURCES transport.cpp timer_queue.cpp)
target_sources(kelvane_sequencer PRIVATE ${KELVANE_TRANSPORT_SOURCES})
