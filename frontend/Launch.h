// Session launch: a session image is restored, anything else is started as a ROM image.
#pragma once

#include <optional>
#include <string>

class SessionImage;

// Reads the file and starts gSession from it; `deviceId` is the --device-id choice. False after
// one line on standard error; the caller ends the program (start-up) or reports it (console).
bool LaunchImage(const std::string& path, const std::optional<std::string>& deviceId);

// The restore half of LaunchImage, for a file that passed the session-image checks.
bool RestoreSessionImage(const SessionImage& image, const std::optional<std::string>& deviceId);
