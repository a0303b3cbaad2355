// Placeholder: filled in by the module work.
#include <gtest/gtest.h>
