# Remote control over the rigctld protocol: the parser alone, the server in front of the
# window on a simulated transmitter, and Hamlib's own clients against it.
drmtx_add_test(test_rigctl_protocol test_rigctl_protocol.cpp)
drmtx_add_test(test_rigctl_server test_rigctl_server.cpp form_fixture.h rigctl_client.h)
