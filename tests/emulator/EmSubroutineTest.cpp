// Declarations as the descriptor reads them: types, pointers, names and stack offsets, for the
// edge cases of the declaration syntax and for every prototype the Palm OS integration declares.
#include <gtest/gtest.h>

#include <string>

#include "emulator/EmSubroutine.h"

namespace {

// "<type>[*] (<name>:<type>[*]@<offset> ...) =<stack size>"
std::string Describe(const EmSubroutine& call) {
    // Renders a parameter or the return value as its fType number, with one star when fIsPointer
    // is set. Only one star is printed whatever the depth, so "UInt32 ** handlePP" and "Char**p"
    // show as a single pointer level in the expected strings.
    auto type = [](const EmParam& param) {
        return std::to_string(param.fType) + (param.fIsPointer ? "*" : "");
    };
    // The return value opens the text, so the string ends in '(' until a parameter is appended. A
    // "void" parameter list appends nothing and gives for example "7 () =0".
    std::string text = type(call.GetReturn()) + " (";
    for (const EmParam& param : call.GetParams()) {
        // A blank goes before every parameter but the first. The last character is '(' only right
        // after the return value, which gives "7 (cardNo:7@0 dbID:8@2)" with no blank after the
        // parenthesis.
        if (text.back() != '(') text += ' ';
        // Each entry is the name, the type and the byte offset the descriptor assigned on the
        // stack. In the expected strings each offset is the previous offset plus the previous
        // parameter's size. For example cardNo at 0 takes 2 bytes, so dbID is at 2, and dbID takes
        // 4, so mode is at 6.
        text += param.fName + ":" + type(param) + "@" + std::to_string(param.fStackOffset);
    }
    // The stack size printed after "=" is the total the parameters occupy. For cardNo/dbID/mode,
    // the last offset 6 plus mode's 2 bytes gives 8, and an empty list gives 0.
    return text + ") =" + std::to_string(call.GetStackSize());
}

// One row of the parameterized suite. returnDecl and params are the two strings handed to the
// EmSubroutine constructor, and expected is the whole Describe text the result must equal.
struct DeclarationCase {
    const char* returnDecl;
    const char* params;
    const char* expected;
};

}  // namespace

// A fixture with no state of its own. Each INSTANTIATE_TEST_SUITE_P below generates one test per
// DeclarationCase in its list.
class DeclarationTest : public ::testing::TestWithParam<DeclarationCase> {};

// Comparing the whole rendering at once means a wrong type, name, pointer flag, offset or stack
// size all fail the same assertion.
TEST_P(DeclarationTest, ParsesTypesNamesAndOffsets) {
    // Both strings go in exactly as the rows spell them, with their commas, tabs, const qualifiers
    // and stars left for the descriptor to handle.
    EmSubroutine call(GetParam().returnDecl, GetParam().params);
    // The declaration is streamed on failure because gtest names a failing row only by its index
    // in the Values list.
    EXPECT_EQ(Describe(call), GetParam().expected) << GetParam().returnDecl << " / " << GetParam().params;
}

// The syntax: qualifiers, blanks and tabs, pointers, unknown names, void.
INSTANTIATE_TEST_SUITE_P(
    Syntax, DeclarationTest,
    ::testing::Values(
        DeclarationCase{"Err", "void", "7 () =0"},
        DeclarationCase{"Err", "UInt16 cardNo, LocalID dbID, UInt16 mode", "7 (cardNo:7@0 dbID:8@2 mode:7@6) =8"},
        DeclarationCase{"Boolean", "Boolean ignorePenUps", "6 (ignorePenUps:6@0) =2"},
        DeclarationCase{"Err", "const Char * const nameP", "7 (nameP:6*@0) =4"},
        DeclarationCase{"Err", "LocalID\tdbID", "7 (dbID:8@0) =4"},
        DeclarationCase{"Err", "Int32 matchType,Int32 timeout", "7 (matchType:4@0 timeout:4@4) =8"},
        DeclarationCase{"emuptr", "void", "0* () =0"},
        DeclarationCase{"LocalID", "void", "8 () =0"},
        DeclarationCase{"Err", "void * cmdP", "7 (cmdP:1*@0) =4"},
        DeclarationCase{"Err", "UInt32 ** handlePP, Char**p", "7 (handlePP:1*@0 p:1*@4) =8"},
        DeclarationCase{"MemHandle", "MemPtr p, memhandle h, EMUPTR e", "0* (p:0*@0 h:0*@4 e:0*@8) =12"},
        DeclarationCase{"Err", "signed char c, unsigned long l, short s", "7 (c:2@0 l:4@2 s:3@6) =8"},
        DeclarationCase{"Err", "Int8 a, UInt8 b, Int16 c, WChar d, Coord e, NetSocketRef f",
                        "7 (a:2@0 b:6@2 c:3@4 d:7@6 e:3@8 f:3@10) =12"},
        DeclarationCase{"Err", "HostFILEType f, DmOpenRef r, HostSizeType s", "7 (f:1*@0 r:1*@4 s:4@8) =12"},
        // Only the whole name counts, case and all: these are pointers to unknown types.
        DeclarationCase{"Err", "uint16* b, PointType* penP", "7 (b:0*@0 penP:0*@4) =8"}));

// Every prototype the host calls, the trap patches, the installer and the backup declare.
INSTANTIATE_TEST_SUITE_P(
    PalmOSCalls, DeclarationTest,
    ::testing::Values(
        DeclarationCase{"LocalID", "UInt16 cardNo, const Char* nameP", "8 (cardNo:7@0 nameP:6*@2) =6"},
        DeclarationCase{"Err", "UInt16 cardNo, LocalID dbID", "7 (cardNo:7@0 dbID:8@2) =6"},
        DeclarationCase{"DmOpenRef", "UInt16 cardNo, LocalID dbID, UInt16 mode",
                        "1* (cardNo:7@0 dbID:8@2 mode:7@6) =8"},
        DeclarationCase{"Err", "DmOpenRef dbR", "7 (dbR:1*@0) =4"},
        DeclarationCase{"Err",
                        "UInt16 cardNo, LocalID\tdbID, Char* nameP,UInt16* attributesP, UInt16* versionP, "
                        "UInt32* crDateP,UInt32* modDateP, UInt32* bckUpDateP,UInt32* modNumP, "
                        "LocalID* appInfoIDP,LocalID* sortInfoIDP, UInt32* typeP,UInt32* creatorP",
                        "7 (cardNo:7@0 dbID:8@2 nameP:6*@6 attributesP:7*@10 versionP:7*@14 crDateP:8*@18 "
                        "modDateP:8*@22 bckUpDateP:8*@26 modNumP:8*@30 appInfoIDP:8*@34 sortInfoIDP:8*@38 "
                        "typeP:8*@42 creatorP:8*@46) =50"},
        DeclarationCase{"Err",
                        "UInt16 cardNo, LocalID dbID, const Char* nameP,UInt16* attributesP, UInt16* versionP, "
                        "UInt32* crDateP,UInt32* modDateP, UInt32* bckUpDateP,UInt32* modNumP, "
                        "LocalID* appInfoIDP,LocalID* sortInfoIDP, UInt32* typeP,UInt32* creatorP",
                        "7 (cardNo:7@0 dbID:8@2 nameP:6*@6 attributesP:7*@10 versionP:7*@14 crDateP:8*@18 "
                        "modDateP:8*@22 bckUpDateP:8*@26 modNumP:8*@30 appInfoIDP:8*@34 sortInfoIDP:8*@38 "
                        "typeP:8*@42 creatorP:8*@46) =50"},
        DeclarationCase{"MemHandle", "DmOpenRef dbR, UInt32 size", "0* (dbR:1*@0 size:8@4) =8"},
        DeclarationCase{"MemHandle", "DmOpenRef dbR, DmResType resType, DmResID resID, UInt32 size",
                        "0* (dbR:1*@0 resType:8@4 resID:7@8 size:8@10) =14"},
        DeclarationCase{"MemHandle", "DmResType type, DmResID id", "0* (type:8@0 id:7@4) =6"},
        DeclarationCase{"Err", "MemHandle resourceH", "7 (resourceH:0*@0) =4"},
        DeclarationCase{"Err", "MemPtr recordP, UInt32 offset, const void * const srcP, UInt32 bytes",
                        "7 (recordP:0*@0 offset:8@4 srcP:1*@8 bytes:8@12) =16"},
        DeclarationCase{"MemPtr", "MemHandle h", "0* (h:0*@0) =4"},
        DeclarationCase{"LocalID", "MemHandle h", "8 (h:0*@0) =4"},
        DeclarationCase{"UInt32", "MemPtr p", "8 (p:0*@0) =4"},
        DeclarationCase{"emuptr", "LocalID local, UInt16 cardNo", "0* (local:8@0 cardNo:7@4) =6"},
        DeclarationCase{"Err", "UInt32 creator, UInt16 featureNum, UInt32 newValue",
                        "7 (creator:8@0 featureNum:7@4 newValue:8@6) =10"},
        DeclarationCase{"void", "const ClipboardFormatType format, const void* ptr, UInt16 length",
                        "1 (format:6@0 ptr:1*@2 length:7@6) =8"},
        DeclarationCase{"Err", "DlkServerSessionType* sessP", "7 (sessP:0*@0) =4"},
        DeclarationCase{"Err", "UInt16 libRefNum, UInt16 immediate", "7 (libRefNum:7@0 immediate:7@2) =4"},
        DeclarationCase{"Err", "UInt16 cardNo, LocalID dbID, UInt16 cmd, emuptr cmdPBP",
                        "7 (cardNo:7@0 dbID:8@2 cmd:7@6 cmdPBP:0*@8) =12"},
        DeclarationCase{"Err", "UInt32 evID, UInt32 mask, UInt32 value, Int32 matchType,Int32 timeout",
                        "7 (evID:8@0 mask:8@4 value:8@8 matchType:4@12 timeout:4@16) =20"},
        DeclarationCase{"Err", "UInt32 smID, UInt32 priority, Int32 timeout",
                        "7 (smID:8@0 priority:8@4 timeout:4@8) =12"},
        DeclarationCase{"Err", "UInt16 ascii, UInt16 keycode, UInt16 modifiers",
                        "7 (ascii:7@0 keycode:7@2 modifiers:7@4) =6"},
        DeclarationCase{"Err", "PointType* penP", "7 (penP:0*@0) =4"},
        DeclarationCase{"Err", "PointType* point", "7 (point:0*@0) =4"},
        DeclarationCase{"Err", "PointType* ptP", "7 (ptP:0*@0) =4"},
        DeclarationCase{"emuptr", "Boolean saved", "0* (saved:6@0) =2"},
        DeclarationCase{"emuptr", "void", "0* () =0"},
        DeclarationCase{"emuptr", "DmResType type, DmResID id", "0* (type:8@0 id:7@4) =6"},
        DeclarationCase{"UInt16", "void", "7 () =0"},
        DeclarationCase{"Err", "UInt16 cmd, void * cmdP", "7 (cmd:7@0 cmdP:1*@2) =6"},
        DeclarationCase{"Err", "UInt32 libType, UInt32 libCreator, UInt16* refNumP",
                        "7 (libType:8@0 libCreator:8@4 refNumP:7*@8) =12"},
        DeclarationCase{"void", "Char* aStr", "1 (aStr:6*@0) =4"},
        DeclarationCase{"Err", "UInt32 creator, UInt16 featureNum, UInt32* valueP",
                        "7 (creator:8@0 featureNum:7@4 valueP:8*@6) =10"},
        DeclarationCase{"UInt32", "MemPtr address", "8 (address:0*@0) =4"},
        DeclarationCase{"UInt16", "UInt16 seconds", "7 (seconds:7@0) =2"},
        DeclarationCase{"emuptr", "const ClipboardFormatType format, UInt16* length",
                        "0* (format:6@0 length:7*@2) =6"},
        DeclarationCase{"Err",
                        "ExgDBReadProcPtr readProcP, ExgDBDeleteProcPtr deleteProcP, void* userDataP, "
                        "LocalID* dbIDP, UInt16 cardNo, Boolean* needResetP, Boolean keepDates",
                        "7 (readProcP:0*@0 deleteProcP:0*@4 userDataP:1*@8 dbIDP:8*@12 cardNo:7@16 "
                        "needResetP:6*@18 keepDates:6@22) =24"},
        DeclarationCase{"Boolean", "const char* nameP, UInt16 version, UInt16 cardNo, LocalID dbID, void* userDataP",
                        "6 (nameP:2*@0 version:7@4 cardNo:7@6 dbID:8@8 userDataP:1*@12) =16"},
        DeclarationCase{"Err", "void* dataP, UInt32* sizeP, void* userDataP",
                        "7 (dataP:1*@0 sizeP:8*@4 userDataP:1*@8) =12"},
        DeclarationCase{"Err", "UInt16 cardNo, const Char * const nameP, UInt32 creator, UInt32 type, Boolean resDB",
                        "7 (cardNo:7@0 nameP:6*@2 creator:8@6 type:8@10 resDB:6@14) =16"},
        DeclarationCase{"Err", "DmOpenRef dbR, UInt16 index, UInt16* attrP, UInt32* uniqueIDP",
                        "7 (dbR:1*@0 index:7@4 attrP:7*@6 uniqueIDP:8*@10) =14"},
        DeclarationCase{"MemHandle", "DmOpenRef dbR, UInt16* atP, UInt32 size",
                        "0* (dbR:1*@0 atP:7*@4 size:8@8) =12"},
        DeclarationCase{"Err", "DmOpenRef dbR, UInt16 index, Boolean dirty",
                        "7 (dbR:1*@0 index:7@4 dirty:6@6) =8"},
        DeclarationCase{"UInt16", "UInt16 cardNo", "7 (cardNo:7@0) =2"},
        DeclarationCase{"LocalID", "UInt16 cardNo, UInt16 index", "8 (cardNo:7@0 index:7@2) =4"},
        DeclarationCase{"Err", "emuptr dbP, UInt16 index, DmResType* resTypeP, DmResID* resIDP, LocalID* chunkLocalIDP",
                        "7 (dbP:0*@0 index:7@4 resTypeP:8*@6 resIDP:7*@10 chunkLocalIDP:8*@14) =18"},
        DeclarationCase{"Err", "DmOpenRef dbP, UInt16 index, UInt16 *attrP, UInt32 *uniqueIDP, LocalID *chunkIDP",
                        "7 (dbP:1*@0 index:7@4 attrP:7*@6 uniqueIDP:8*@10 chunkIDP:8*@14) =18"}));

// A default-constructed descriptor is undeclared. It reports a stack size of -1, which is distinct
// from the 0 that a declared "void" list gives, and a void return type.
TEST(EmSubroutineTest, UndeclaredDescriptorHasNoStackYet) {
    EmSubroutine call;
    EXPECT_FALSE(call.IsDeclared());
    EXPECT_EQ(call.GetStackSize(), -1);
    EXPECT_EQ(call.GetReturn().fType, kParamVoid);
    // Declare takes the same return and parameter strings as the two-argument constructor, and
    // turns the empty descriptor into a declared one after construction.
    call.Declare("Err", "void");
    EXPECT_TRUE(call.IsDeclared());
}
