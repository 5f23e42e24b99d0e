// The one symbol a test module exports (tests/test_module.map): GoogleTest's
// main, run once per load by tests/module_loader.cpp.
#include <gtest/gtest.h>

extern "C" int float_test_module_main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
