// The application object's one-time step and the default bindings, alone and
// under concurrent first calls.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ModuleApp.h"
#include "ModuleDescriptor.h"
#include "OvaStartGate.h"

namespace {

std::atomic<int> stepCalls{0};
void CountingStep() { stepCalls.fetch_add(1); }
void FailingStep() {
    stepCalls.fetch_add(1);
    throw std::runtime_error("logging service unreachable");
}

TEST(ModuleApp, RunsTheOneTimeStepAtTheFirstCallOnly) {
    stepCalls = 0;
    Ovp_RFC_959_FTPApp app(&CountingStep);
    EXPECT_EQ(stepCalls.load(), 0) << "constructing the object runs nothing";

    for (int call = 0; call < 3; ++call) {
        app.EnsureInitialised();
    }
    EXPECT_EQ(stepCalls.load(), 1);
}

TEST(ModuleApp, AFailedStepCountsAsDoneAndIsNotRepeated) {
    stepCalls = 0;
    Ovp_RFC_959_FTPApp app(&FailingStep);
    app.EnsureInitialised();
    app.EnsureInitialised();
    EXPECT_EQ(stepCalls.load(), 1);
}

TEST(ModuleApp, DefaultBindingsAreDataThenControl) {
    ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
    Ovp_RFC_959_FTPApp app(&CountingStep);
    app.EnsureDefaultBindings(descriptor);

    ASSERT_EQ(descriptor.bindings.size(), 2u);
    const ProtocolBinding& data = descriptor.bindings[0];
    const ProtocolBinding& control = descriptor.bindings[1];
    EXPECT_EQ(data.value, 20u);
    EXPECT_EQ(data.host, "TCP");
    EXPECT_EQ(data.type, "TCP/UDP Port");
    EXPECT_EQ(data.name, "FTP-Data");
    EXPECT_EQ(control.value, 21u);
    EXPECT_EQ(control.host, "TCP");
    EXPECT_EQ(control.type, "TCP/UDP Port");
    EXPECT_EQ(control.name, "FTP-Control");
}

// Two host threads making their first export call at the same moment, as
// the configuration export does: the one-time step, then the bindings.
// Repeated on fresh objects so that an unguarded version would lose often.
TEST(ModuleApp, ConcurrentFirstCallsSeeOneStepAndTwoBindings) {
    constexpr int kRounds = 200;
    constexpr int kThreads = 2;
    for (int round = 0; round < kRounds; ++round) {
        stepCalls = 0;
        ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
        Ovp_RFC_959_FTPApp app(&CountingStep);
        ova_test::StartGate start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                app.EnsureInitialised();
                app.EnsureDefaultBindings(descriptor);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(stepCalls.load(), 1) << "round " << round;
        ASSERT_EQ(descriptor.bindings.size(), 2u) << "round " << round;
    }
}

}  // namespace
