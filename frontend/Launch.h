// Session launch: a session image is restored, anything else is started as a ROM image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/FilesInUse.h"

class SessionImage;

// Reads the file and starts gSession from it; `deviceId` is the --device-id choice. False after
// one line on standard error; the caller ends the program (start-up) or reports it (console).
bool LaunchImage(const std::string& path, const std::optional<std::string>& deviceId);

// LaunchImage of a file already read. A launch that succeeds makes `file` the file the session
// runs from.
bool LaunchImageBytes(const OpenedFile& file, std::vector<uint8_t> bytes, const std::optional<std::string>& deviceId);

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

// Starts the session kept by EncodeRunningSession again, quietly but for its failure lines: what
// a switch of image returns to when the new file is refused after the session was given up.
bool ResumeRunningSession(const std::vector<uint8_t>& kept);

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
