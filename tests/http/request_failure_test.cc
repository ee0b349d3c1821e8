/*
 * Checks how a caught exception becomes a RequestFailure record. CaptureOf runs a throwing
 * function and lets Capture sort what arrives into HTTP error, socket error or other; the tests
 * then read the fields for that kind. The last test fills a record by hand to check which socket
 * codes go unreported.
 */
#include "http/request_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/exceptions.h"
#include "platform/socket.h"

namespace {

using Kind = http::RequestFailure::Kind;

// A heap exception that notes its own deletion.
class NotedException : public CException {
  public:
    explicit NotedException(bool* pbDeleted) : m_pbDeleted(pbDeleted) {}
    ~NotedException() override { *m_pbDeleted = true; }
    const char* GetErrorText() const override { return "noted"; }

  private:
    bool* m_pbDeleted;
};

http::RequestFailure CaptureOf(const std::function<void()>& thrower) {
    http::RequestFailure failure;
    try {
        thrower();
    } catch (...) {
        // Capture gets no argument, so it has to run inside the handler, while the exception is
        // still the current one.
        failure.Capture();
    }
    return failure;
}

TEST(RequestFailureTest, WhatWasThrownIsSortedByKind) {
    const http::RequestFailure answer =
        CaptureOf([] { throw CHttpError(404, "gone", "X-A: 1\r\n"); });
    EXPECT_EQ(answer.kind, Kind::kHttpError);
    EXPECT_EQ(answer.error.m_nStatus, 404);
    EXPECT_STREQ(answer.error.m_strBody, "gone");
    EXPECT_STREQ(answer.error.m_strHeaders, "X-A: 1\r\n");

    // Handlers match by type without converting numbers, so the cast makes sure that an int is
    // thrown.
    const http::RequestFailure socket = CaptureOf([] { throw static_cast<int>(WSAECONNRESET); });
    EXPECT_EQ(socket.kind, Kind::kSocket);
    EXPECT_EQ(socket.nSocketError, WSAECONNRESET);

    bool bDeleted = false;
    // This throws a pointer, which no handler frees by itself; the flag proves that Capture
    // deleted the object.
    const http::RequestFailure fault = CaptureOf([&] { throw new NotedException(&bDeleted); });
    EXPECT_EQ(fault.kind, Kind::kOther);
    EXPECT_STREQ(fault.text, "noted");
    EXPECT_TRUE(bDeleted);

    EXPECT_STREQ(CaptureOf([] { throw std::runtime_error("bad state"); }).text, "bad state");
    const http::RequestFailure other = CaptureOf([] { throw 1.5; });
    EXPECT_EQ(other.kind, Kind::kOther);
    EXPECT_STREQ(other.text, "unknown exception");
}

TEST(RequestFailureTest, AClientThatWentAwayIsNotReported) {
    http::RequestFailure failure;
    failure.kind = Kind::kSocket;
    for (const int nCode : {WSAECONNRESET, WSAECONNABORTED, WSAETIMEDOUT, WSAESHUTDOWN}) {
        failure.nSocketError = nCode;
        EXPECT_FALSE(failure.ReportSocketError("HTTP")) << nCode;
    }
}

}  // namespace
