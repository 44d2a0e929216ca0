// A unit-test fixture as the set-up of a fuzz target: the same reset of
// every module, devices and message texts that the tests use, entered
// before each input and left after it so that no input sees what an
// earlier one left behind.
#pragma once
#include <gtest/gtest.h>

namespace ksx::test {

template <class Fixture>
struct fuzz_fixture : Fixture {
    void TestBody() override {}
};

// Runs body inside a fresh set-up of the fixture.
template <class Fixture, class Body>
void fuzz_with(Body&& body) {
    // One for the process, so that its scratch directory goes at exit.
    static fuzz_fixture<Fixture> fixture;
    fixture.SetUp();
    body(fixture);
    fixture.TearDown();
}

}  // namespace ksx::test
