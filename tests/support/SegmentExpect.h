// Field-by-field comparison of two TCP segments' headers and packet facts,
// for tests that check one path against another (a batch's copy against the
// segment added, the one-pass packet decoder against the layered one). The
// payload is left to the caller: one path shares it, the other copies it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TcpSegment.h"

namespace ova::test {

inline void ExpectSameSegmentHeaders(const ovahost::TcpSegment& got,
                                     const ovahost::TcpSegment& want, const std::string& what) {
    EXPECT_EQ(got.src.address.v6, want.src.address.v6) << what;
    EXPECT_EQ(got.src.address.bytes, want.src.address.bytes) << what;
    EXPECT_EQ(got.dst.address.v6, want.dst.address.v6) << what;
    EXPECT_EQ(got.dst.address.bytes, want.dst.address.bytes) << what;
    EXPECT_EQ(got.src.port, want.src.port) << what;
    EXPECT_EQ(got.dst.port, want.dst.port) << what;
    EXPECT_EQ(got.seq, want.seq) << what;
    EXPECT_EQ(got.ack, want.ack) << what;
    EXPECT_EQ(got.flags, want.flags) << what;
    EXPECT_EQ(got.length, want.length) << what;
    EXPECT_EQ(got.meta.fileIndex, want.meta.fileIndex) << what;
    EXPECT_EQ(got.meta.frame, want.meta.frame) << what;
    EXPECT_EQ(got.meta.seconds, want.meta.seconds) << what;
    EXPECT_EQ(got.meta.microseconds, want.meta.microseconds) << what;
}

}  // namespace ova::test
