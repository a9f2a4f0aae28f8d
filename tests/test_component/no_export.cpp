// A shared library that loads fine but is no component: it lacks foobar2000_get_interface.
extern "C" __attribute__((visibility("default"))) int test_component_no_export_marker() { return 1; }
