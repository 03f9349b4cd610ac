// The silkscreen artwork (480x180 PNG with transparency), drawn at build time by silkscreen.py.
#pragma once

extern const unsigned char kSilkscreenPng[];
extern const unsigned kSilkscreenPngSize;
