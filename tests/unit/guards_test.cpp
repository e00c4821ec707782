// The guarded calls: an exception that escapes a socket call (here, a console write failing
// inside the status handler) becomes the caller's message line and a fatal stop. All of it over
// the scripted system layer.
#include "app/initcomm.hpp"
#include "app/status.hpp"
#include "capture.hpp"
#include "link/transport.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::lines;

// A console whose write of a line starting with `failOn` fails, an exit that unwinds, and a
// board's side that accepts the connection and never answers.
class Guards : public testing::Test {
protected:
    void SetUp() override { sysfake::reset(); }
    void TearDown() override {
        delete tcp; // its close reports still go to the scripted console
        tcp = nullptr;
        sysfake::reset();
    }

    // Any port: the scripted connection is accepted wherever it goes.
    static std::string port() { return "40123"; }

    void answers(const std::vector<std::string>& given) {
        for (const std::string& a : given) {
            sysfake::state().stdinData += a + "\n";
        }
    }
    void failOn(std::string prefix) { sysfake::state().stdoutFailsOn = std::move(prefix); }
    std::string& out() { return sysfake::state().stdoutData; }

    int exitStatusOf(void (*routine)()) {
        try {
            routine();
        } catch (const sysfake::Exited& e) {
            return e.status;
        }
        return -1;
    }
};

TEST_F(Guards, ExceptionInsideConnectEndsStartUp) {
    answers({"", port()});
    failOn("  HR_SocketCreate");
    EXPECT_EQ(exitStatusOf(InitializeComm), 0);
    // No "On exit from initcomm" line, and the socket stays as it is.
    EXPECT_EQ(out(), "Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's TCP port[8888]: " +
                         lines({"  HR_ResolvingBegin: 127.0.0.1:" + port(),
                                "  HR_ResolvingEnd: 127.0.0.1:" + port(),
                                "Error connecting to Arduino via TCP."}));
    ASSERT_NE(tcp, nullptr);
}

TEST_F(Guards, ExceptionInsideSendEndsTheRunWithLastError) {
    tcp = new TTCPBlockSocket();
    tcp->OnStatus = &TMyEventObject::MyStatus;
    tcp->Connect("127.0.0.1", port());
    ASSERT_EQ(tcp->LastError, 0);
    out().clear();
    failOn("  HR_WriteCount");
    EXPECT_EQ(exitStatusOf([] { tlk_sendStr("1"); }), 0);
    EXPECT_TRUE(out().ends_with(lines(
        {"@tlk_i_xmitPacket: packet=5041", "@tlk_i_xmitPacket: SendString Failed. LastError=0"})))
        << out();
}

TEST_F(Guards, ExceptionInsideReceiveEndsTheRunWithLastError) {
    tcp = new TTCPBlockSocket();
    tcp->OnStatus = &TMyEventObject::MyStatus;
    tcp->Connect("127.0.0.1", port());
    ASSERT_EQ(tcp->LastError, 0);
    out().clear();
    // Nothing answers: the time-out's report is the write that fails.
    failOn("  HR_Error");
    EXPECT_EQ(exitStatusOf([] {
                  std::string s;
                  tlk_getStr(s);
              }),
              0);
    EXPECT_EQ(out(), lines({"@tlk_getStr", "@tlk_i_recvPacket",
                            "@tlk_i_recvPacket: recvString error. LastError=10060"}));
}

} // namespace
