// The check that quarvel's installer runs on a database image before the exchange manager of a
// Palm OS 3 device sees it, and the rebuild of an image whose gap after the entry list is not
// the standard 2 bytes. The layout and the damage check are common/DatabaseImageCheck.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DatabaseImageCheck.h"

// The image an installation hands to the OS: the caller's bytes, or a rebuilt copy with the
// standard gap.
struct CheckedDatabaseImage {
    CheckedDatabaseImage() = default;
    // Moves only: `image` may point into `rebuilt`, whose buffer a move keeps.
    CheckedDatabaseImage(CheckedDatabaseImage&&) = default;
    CheckedDatabaseImage& operator=(CheckedDatabaseImage&&) = default;

    const uint8_t* image = nullptr;
    uint32_t size = 0;
    bool valid = false;  // the analysis found nothing suspicious
    bool empty = false;  // valid, and the database has no entries
    std::vector<uint8_t> rebuilt;  // owns the rebuilt copy when there is one
};

// Analyses an image (messages on the installer's trace domain) and, when it looks sound but the
// gap after its entry list is not 2 bytes (data that begins inside the entry list included),
// rebuilds it with a 2-byte gap. Never refuses an
// image: a suspicious one (an unusual name, or a damaged layout, which the installer refuses
// before it gets here) comes back unchanged with `valid` clear.
CheckedDatabaseImage CheckAndFixDatabaseImage(uint32_t size, const uint8_t* image);
