// The NetLib patches on a running session: parameters laid on the emulated stack as a 68000
// caller pushes them, heads called as the patch manager calls them, network suspensions served
// by the main loop's serving path with a scripted proxy client fed responses that Python's
// protobuf encoded.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProxyOracle.h"
#include "SessionTestSupport.h"
#include "common/Diagnostics.h"
#include "emulator/EmSession.h"
#include "emulator/EmSubroutine.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/suspend/SuspendManager.h"
#include "frontend/NetworkRedirection.h"
#include "network/NetworkProxy.h"
#include "network/PatchModuleNetlib.h"
#include "network/ProxyClient.h"

inline constexpr emuptr kStack = 0x3000;
inline constexpr emuptr kErrP = 0x3800;
inline constexpr emuptr kScratch = 0x3900;

// Answers each request with the next scripted response; records the requests.
class ScriptedClient : public ProxyClient {
public:
    bool Connect() override { return connectWorks; }
    void Disconnect() override { ++disconnects; }
    bool Send(const uint8_t* data, uint32_t length) override {
        requests.emplace_back(data, data + length);
        return true;
    }
    std::optional<std::vector<uint8_t>> Receive() override {
        if (responses.empty()) return std::nullopt;
        std::vector<uint8_t> next = responses.front();
        responses.pop_front();
        return next;
    }

    bool connectWorks = true;
    int disconnects = 0;
    std::vector<std::vector<uint8_t>> requests;
    std::deque<std::vector<uint8_t>> responses;
};

// What a 68000 caller pushes for a declared parameter: 1 (a byte, in a word), 2 or 4.
inline int PushedSize(const EmParam& param) {
    if (param.fIsPointer || param.fType == kParamInt32 || param.fType == kParamUInt32) return 4;
    return param.fType == kParamInt8 || param.fType == kParamUInt8 ? 1 : 2;
}

struct Arg {
    int size;  // 1 (pushed as a word, value in its high byte), 2 or 4
    uint32_t value;
};

class NetLibPatchRig : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
        Enter(kIdle);
        auto client = std::make_unique<ScriptedClient>();
        fClient = client.get();
        InstallProxyClient(std::move(client));
        gNetRedirect = true;
        gLogDomains = 0;
    }

    void TearDown() override {
        gNetworkProxy.Reset();
        InstallProxyClient(nullptr);
        gNetRedirect = false;
        gLogDomains = 0;
        SessionTest::TearDown();
    }

    // Lays the parameters at A7 as the caller pushed them.
    static void Push(const std::vector<Arg>& args) {
        gSession.GetCPU()->SetSP(kStack);
        emuptr at = kStack;
        for (const Arg& arg : args) {
            if (arg.size == 4) {
                EmMemWriteLong(at, arg.value);
                at += 4;
            } else {
                EmMemWriteWord(at, arg.size == 1 ? arg.value << 8 : arg.value);
                at += 2;
            }
        }
    }

    static int32_t RunHead(uint16_t trapWord) {
        for (const PatchTableEntry* row = NetlibPatchTable(); row->trapWord != 0; ++row) {
            if (row->trapWord == trapWord) return row->head();
        }
        ADD_FAILURE() << "no row for " << trapWord;
        return -1;
    }

    static uint32_t D0() { return gSession.GetCPU()->GetRegister(1); }
    static uint32_t A0() { return gSession.GetCPU()->GetRegister(9); }

    // Serves the pending suspension as the main loop does.
    static void Serve() {
        ASSERT_TRUE(SuspendManager::IsSuspended());
        ServeNetworkSuspension(*SuspendManager::GetContext());
        EXPECT_FALSE(SuspendManager::IsSuspended());
    }

    void Open() {
        Push({{2, 0}, {4, 0}});
        ASSERT_EQ(RunHead(0xA801), 1);
        Serve();
        ASSERT_EQ(gNetworkProxy.GetOpenCount(), 1u);
    }

    // NetLibSocketOpen(libRefNum, INET, stream, 6, timeout, errP).
    static int32_t SocketOpen(uint8_t domain = 2) {
        EmMemWriteWord(kErrP, 0xEEEE);
        Push({{2, 0}, {1, domain}, {1, 1}, {2, 6}, {4, 100}, {4, kErrP}});
        return RunHead(0xA807);
    }

    static std::string ResponseText(uint32_t id, const std::string& payload) {
        return "id: " + std::to_string(id) + " " + payload;
    }

    ScriptedClient* fClient = nullptr;
};
