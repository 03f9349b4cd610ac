/*
 * Each row of the table pairs a patched NetLib trap word with its name, its result type and its
 * parameter list, written as declaration text. FindNetLibCall finds a row by its trap word.
 * SetUpNetLibCall builds one EmSubroutine per trap from that row on first use, keeps it for later
 * calls and prepares it again on every call so that it reads the current call's parameters. The
 * netlib helpers then read those parameters by the names given in the row's text.
 */
#include "network/NetLibCalls.h"

#include <array>
#include <memory>

#include "common/Diagnostics.h"
#include "emulator/EmPatchModule.h"
#include "emulator/EmSubroutine.h"

// The parameter names in these strings are the names that Param32, Param16 and GetParam* look up
// (Fail reads "errP", for instance). Renaming a parameter here means every reader must use the new
// name. The rows ascend by trap word, with gaps such as 0xA816 to 0xA819.
const NetLibCallDecl kNetLibCalls[] = {
    {0xA801, "NetLibOpen", "Err", "UInt16 libRefNum, UInt16 *netIFErrP"},
    {0xA802, "NetLibClose", "Err", "UInt16 libRefNum, UInt16 immediate"},
    {0xA803, "NetLibSleep", "Err", "UInt16 libRefNum"},
    {0xA804, "NetLibWake", "Err", "UInt16 libRefNum"},
    {0xA805, "NetLibAddrINToA", "Char*", "UInt16 libRefNum, NetIPAddr inet, Char *spaceP"},
    {0xA806, "NetLibAddrAToIN", "NetIPAddr", "UInt16 libRefNum, Char *a"},
    {0xA807, "NetLibSocketOpen", "NetSocketRef",
     "UInt16 libRefNum, NetSocketAddrEnum domain, NetSocketTypeEnum type, Int16 protocol, Int32 timeout, Err *errP"},
    {0xA808, "NetLibSocketClose", "Int16", "UInt16 libRefNum, NetSocketRef socket, Int32 timeout, Err *errP"},
    {0xA809, "NetLibSocketOptionSet", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, UInt16 level, UInt16 option, void *optValueP, UInt16 optValueLen, "
     "Int32 timeout, Err *errP"},
    {0xA80A, "NetLibSocketOptionGet", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, UInt16 level, UInt16 option, void *optValueP, UInt16 *optValueLenP, "
     "Int32 timeout, Err *errP"},
    {0xA80B, "NetLibSocketBind", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, NetSocketAddrType *sockAddrP, Int16 addrLen, Int32 timeout, Err *errP"},
    {0xA80C, "NetLibSocketConnect", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, NetSocketAddrType *sockAddrP, Int16 addrLen, Int32 timeout, Err *errP"},
    {0xA80D, "NetLibSocketListen", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, UInt16 queueLen, Int32 timeout, Err *errP"},
    {0xA80E, "NetLibSocketAccept", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, NetSocketAddrType *sockAddrP, Int16 *addrLenP, Int32 timeout, Err *errP"},
    {0xA80F, "NetLibSocketShutdown", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, Int16 direction, Int32 timeout, Err *errP"},
    {0xA810, "NetLibSendPB", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, NetIOParamType *pbP, UInt16 flags, Int32 timeout, Err *errP"},
    {0xA811, "NetLibSend", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, void *bufP, UInt16 bufLen, UInt16 flags, void *toAddrP, UInt16 toLen, "
     "Int32 timeout, Err *errP"},
    {0xA812, "NetLibReceivePB", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, NetIOParamType *pbP, UInt16 flags, Int32 timeout, Err *errP"},
    {0xA813, "NetLibReceive", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, void *bufP, UInt16 bufLen, UInt16 flags, void *fromAddrP, "
     "UInt16 *fromLenP, Int32 timeout, Err *errP"},
    {0xA814, "NetLibDmReceive", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, void *recordP, UInt32 recordOffset, UInt16 rcvLen, UInt16 flags, "
     "void *fromAddrP, UInt16 *fromLenP, Int32 timeout, Err *errP"},
    {0xA815, "NetLibSelect", "Int16",
     "UInt16 libRefNum, UInt16 width, NetFDSetType *readFDs, NetFDSetType *writeFDs, NetFDSetType *exceptFDs, "
     "Int32 timeout, Err *errP"},
    {0xA81A, "NetLibMaster", "Err", "UInt16 libRefNum, UInt16 cmd, NetMasterPBPtr pbP, Int32 timeout"},
    {0xA81B, "NetLibGetHostByName", "NetHostInfoPtr",
     "UInt16 libRefNum, Char *nameP, NetHostInfoBufPtr bufP, Int32 timeout, Err *errP"},
    {0xA81C, "NetLibSettingGet", "Err", "UInt16 libRefNum, UInt16 setting, void *valueP, UInt16 *valueLenP"},
    {0xA81D, "NetLibSettingSet", "Err", "UInt16 libRefNum, UInt16 setting, void *valueP, UInt16 valueLen"},
    {0xA81E, "NetLibIFAttach", "Err", "UInt16 libRefNum, UInt32 ifCreator, UInt16 ifInstance, Int32 timeout"},
    {0xA81F, "NetLibIFDetach", "Err", "UInt16 libRefNum, UInt32 ifCreator, UInt16 ifInstance, Int32 timeout"},
    {0xA820, "NetLibIFGet", "Err", "UInt16 libRefNum, UInt16 index, UInt32 *ifCreatorP, UInt16 *ifInstanceP"},
    {0xA821, "NetLibIFSettingGet", "Err",
     "UInt16 libRefNum, UInt32 ifCreator, UInt16 ifInstance, UInt16 setting, void *valueP, UInt16 *valueLenP"},
    {0xA822, "NetLibIFSettingSet", "Err",
     "UInt16 libRefNum, UInt32 ifCreator, UInt16 ifInstance, UInt16 setting, void *valueP, UInt16 valueLen"},
    {0xA823, "NetLibIFUp", "Err", "UInt16 libRefNum, UInt32 ifCreator, UInt16 ifInstance"},
    {0xA824, "NetLibIFDown", "Err", "UInt16 libRefNum, UInt32 ifCreator, UInt16 ifInstance, Int32 timeout"},
    {0xA827, "NetLibGetHostByAddr", "NetHostInfoPtr",
     "UInt16 libRefNum, UInt8 *addrP, UInt16 len, UInt16 type, NetHostInfoBufPtr bufP, Int32 timeout, Err *errP"},
    {0xA828, "NetLibGetServByName", "NetServInfoPtr",
     "UInt16 libRefNum, const Char *servNameP, const Char *protoNameP, NetServInfoBufPtr bufP, Int32 timeout, "
     "Err *errP"},
    {0xA829, "NetLibSocketAddr", "Int16",
     "UInt16 libRefNum, NetSocketRef socket, NetSocketAddrType *locAddrP, Int16 *locAddrLenP, "
     "NetSocketAddrType *remAddrP, Int16 *remAddrLenP, Int32 timeout, Err *errP"},
    {0xA82A, "NetLibFinishCloseWait", "Err", "UInt16 libRefNum"},
    {0xA82B, "NetLibGetMailExchangeByName", "Int16",
     "UInt16 libRefNum, Char *mailNameP, UInt16 maxEntries, Char** hostNames, UInt16* priorities, Int32 timeout, "
     "Err *errP"},
    {0xA82E, "NetLibOpenCount", "Err", "UInt16 libRefNum, UInt16 *countP"},
    {0xA82F, "NetLibTracePrintF", "Err", "UInt16 libRefNum, Char *formatStr"},
    {0xA830, "NetLibTracePutS", "Err", "UInt16 libRefNum, Char *strP"},
    {0xA831, "NetLibOpenIfCloseWait", "Err", "UInt16 libRefNum"},
    {0xA832, "NetLibHandlePowerOff", "Err", "UInt16 libRefNum, SysEventType *eventP"},
    {0xA833, "NetLibConnectionRefresh", "Err",
     "UInt16 libRefNum, Boolean refresh, UInt8 *allInterfacesUpP, UInt16 *netIFErrP"},
    {0xA83B, "NetLibOpenConfig", "Err",
     "UInt16 libRefNum, UInt16 configIndex, UInt32 openFlags, UInt16 *netIFErrP"},
    {0xA83C, "NetLibConfigMakeActive", "Err", "UInt16 libRefNum, UInt16 configIndex"},
    {0xA83D, "NetLibConfigList", "Err", "UInt16 libRefNum, NetConfigNameType* nameArray, UInt16 *arrayEntriesP"},
    {0xA83E, "NetLibConfigIndexFromName", "Err", "UInt16 libRefNum, NetConfigNamePtr nameP, UInt16 *indexP"},
    {0xA83F, "NetLibConfigDelete", "Err", "UInt16 libRefNum, UInt16 index"},
    {0xA840, "NetLibConfigSaveAs", "Err", "UInt16 libRefNum, NetConfigNamePtr nameP"},
    {0xA841, "NetLibConfigRename", "Err", "UInt16 libRefNum, UInt16 index, NetConfigNamePtr newNameP"},
    {0xA842, "NetLibConfigAliasSet", "Err", "UInt16 libRefNum, UInt16 configIndex, UInt16 aliasToIndex"},
    {0xA843, "NetLibConfigAliasGet", "Err",
     "UInt16 libRefNum, UInt16 aliasIndex, UInt16 *indexP, Boolean *isAnotherAliasP"},
};

// The count is taken from the array's size, so adding or removing a row updates it without further
// edits.
const size_t kNetLibCallCount = sizeof kNetLibCalls / sizeof kNetLibCalls[0];

// A linear scan of a few dozen rows that returns the first match. A trap word listed twice would
// leave its second row unreachable.
const NetLibCallDecl* FindNetLibCall(uint16_t trapWord) {
    for (size_t i = 0; i < kNetLibCallCount; ++i) {
        if (kNetLibCalls[i].trapWord == trapWord) return &kNetLibCalls[i];
    }
    return nullptr;
}

EmSubroutine& SetUpNetLibCall(uint16_t trapWord) {
    // A function-local static, so it is built once and shared by every later call. It has 0x44
    // slots indexed by TrapIndexOf, so every trap word in the table must map below 0x44.
    static std::array<std::unique_ptr<EmSubroutine>, 0x44> descriptors;
    const NetLibCallDecl* decl = FindNetLibCall(trapWord);
    // Only trap words that have a row may be set up here. The row is needed both to declare the
    // descriptor and to check the call.
    EmAssert(decl != nullptr);
    auto& descriptor = descriptors[TrapIndexOf(trapWord)];
    // The descriptor is declared once, from the row's result and parameter strings. Later calls of
    // the same trap reuse that object instead of parsing the declaration again.
    if (!descriptor) descriptor = std::make_unique<EmSubroutine>(decl->result, decl->params);
    // This runs on every call, not only when the descriptor is created, so it describes the call
    // being made now and not the first call of this trap.
    descriptor->SetupStack(false, false);
    return *descriptor;
}

namespace netlib {

// Each reader starts its value at 0. If the getter does not fill it, the parameter reads as 0. A
// pointer parameter comes back as its guest address.
uint32_t Param32(EmSubroutine& sub, const char* name) {
    uint32_t value = 0;
    sub.GetParamUInt32(name, value);
    return value;
}

uint16_t Param16(EmSubroutine& sub, const char* name) {
    uint16_t value = 0;
    sub.GetParamUInt16(name, value);
    return value;
}

// The signed reader, for parameters declared Int16 such as addrLen and direction.
int16_t ParamInt16(EmSubroutine& sub, const char* name) {
    int16_t value = 0;
    sub.GetParamInt16(name, value);
    return value;
}

// The 8-bit reader, for parameters declared UInt8 or Boolean.
uint8_t Param8(EmSubroutine& sub, const char* name) {
    uint8_t value = 0;
    sub.GetParamUInt8(name, value);
    return value;
}

}  // namespace netlib
