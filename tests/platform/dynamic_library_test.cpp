/*
 * Exercises DynamicLibrary against the system math library: opening it, resolving and calling a
 * symbol, closing it, and the loader text kept in lastError after each failure.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr const char* kMathLibrary = "libm.so.6";

TEST(DynamicLibrary, LoadsLibraryAndCallsSymbol) {
    DynamicLibrary library;
    ASSERT_TRUE(library.open(kMathLibrary)) << library.lastError();
    EXPECT_TRUE(library.isOpen());
    using CosFunction = double (*)(double);
    auto cosine = reinterpret_cast<CosFunction>(library.symbol("cos"));
    ASSERT_NE(cosine, nullptr) << library.lastError();
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // After close the library reports itself closed, and a later lookup must return null and still
    // leave error text.
    library.close();
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(library.symbol("cos"), nullptr);
    EXPECT_FALSE(library.lastError().empty());
}

TEST(DynamicLibrary, MissingFileKeepsLoaderText) {
    DynamicLibrary library;
    EXPECT_FALSE(library.open("/nonexistent-folder/libvxnothing.so"));
    EXPECT_FALSE(library.isOpen());
    // The test looks only for the file's base name in the loader's message and does not compare
    // the whole text.
    EXPECT_NE(library.lastError().find("libvxnothing"), std::string::npos) << library.lastError();
}

TEST(DynamicLibrary, MissingSymbolKeepsLoaderText) {
    DynamicLibrary library;
    ASSERT_TRUE(library.open(kMathLibrary)) << library.lastError();
    EXPECT_EQ(library.symbol("vx_no_such_symbol"), nullptr);
    EXPECT_NE(library.lastError().find("vx_no_such_symbol"), std::string::npos)
        << library.lastError();
    // A later successful open starts without the old error.
    ASSERT_TRUE(library.open(kMathLibrary));
    EXPECT_TRUE(library.lastError().empty());
}

}  // namespace
}  // namespace vx
