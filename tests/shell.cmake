# The control kinds, the application shell, and the main window as the form description builds it.
drmtx_add_test(test_widgets test_widgets.cpp)
drmtx_add_test(test_shell test_shell.cpp)
drmtx_add_test(test_window test_window.cpp)
drmtx_add_test(test_window_font test_window_font.cpp)
