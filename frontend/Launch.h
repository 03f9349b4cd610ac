// Session launch: a session image is restored, anything else is started as a ROM image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FilesInUse.h"
#include "frontend/SessionImage.h"

class EmDevice;

// Reads the file and starts gSession from it; `deviceId` is the --device-id choice. False after
// one line on standard error; the caller ends the program (start-up) or reports it (console).
bool LaunchImage(const std::string& path, const std::optional<std::string>& deviceId);

// LaunchImage of a file already read. A launch that succeeds makes `file` the file the session
// runs from.
bool LaunchImageBytes(const OpenedFile& file, std::vector<uint8_t> bytes, const std::optional<std::string>& deviceId);

// A launch with its file read, decoded and checked, and the ROM copied for the session: what is
// left (building the session) gives up the running one.
struct PreparedLaunch {
    OpenedFile file;
    std::optional<std::string> deviceId;
    std::vector<uint8_t> bytes;  // a session image: its sections may lie in the file
    bool sessionImage = false;
    SessionImage image;
    std::shared_ptr<EmDevice> device;  // a ROM's
    std::unique_ptr<uint8_t[]> rom;    // the session's copy of its ROM
    uint32_t romSize = 0;
};
// LaunchImageBytes up to building the session, with its lines: nothing after one saying why.
// Throws std::bad_alloc when the memory cannot be had; the running session is as it was.
std::unique_ptr<PreparedLaunch> PrepareLaunch(const OpenedFile& file, std::vector<uint8_t> bytes,
                                              const std::optional<std::string>& deviceId);
// Builds the session of a prepared launch, once: the rest of LaunchImageBytes.
bool LaunchPrepared(PreparedLaunch& launch);

// The checks of a launch that need no session, made before a running session is given up: a
// session image that reads and names a device with a board, or a ROM that parses and fits a
// device with one. False after the launch's own line saying why.
bool CanLaunchImage(const std::string& path, const std::vector<uint8_t>& bytes,
                    const std::optional<std::string>& deviceId);

// The restore half of LaunchImage, for a file that passed the session-image checks.
bool RestoreSessionImage(const SessionImage& image, const std::optional<std::string>& deviceId);

// The running session as the bytes of a session image (the one "save-image" writes); nothing
// when its savestate or the encoding fails.
std::optional<std::vector<uint8_t>> EncodeRunningSession();

// The running session copied as it stands (device, ROM, memory and savestate), for a switch of
// image to return to once it gave the session up: taken while the session runs, so that going
// back needs nothing more than the session had.
struct KeptSession {
    std::string deviceId;
    std::unique_ptr<uint8_t[]> rom;
    uint32_t romSize = 0;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> savestate;
};
// Nothing after the line saying why its savestate failed; throws std::bad_alloc when the memory
// for the copy cannot be had.
std::unique_ptr<KeptSession> KeepRunningSession();
// Starts the kept session again, once, quietly but for its failure lines.
bool ResumeRunningSession(KeptSession& kept);

// The files this session runs from: the ROM or session image it was launched from (a session
// image holds its ROM) and the image file of each mounted card.
std::vector<FileInUse> FilesThisSessionRunsFrom();
// For a save at the console: true after the one line saying so when `target` is one of those
// files and holds something other than `saving`; nothing is to be written then.
bool RefuseFileThisSessionRunsFrom(const std::string& target, const FileContents& saving);
// Once a save is written: each of those files that it replaced is known by the new file.
void FollowSaveOver(const SaveOver& over);

// After the session alone was saved to `target`: when that is the session image this session was
// restored from, a line for each card the image named that the restore did not find and that no
// card has replaced in its slot since, saying that the image no longer holds it and what puts it
// back. The image names none of them from then on.
std::string CardsTheSessionImageLost(const std::string& target);
