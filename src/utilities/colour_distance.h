#ifndef VOREL_UTILITIES_COLOUR_DISTANCE_H
#define VOREL_UTILITIES_COLOUR_DISTANCE_H

#include <napi.h>

// _maxColourDistance(path1, path2) -> the largest CIEDE2000 difference between
// corresponding pixels of two image files of equal size and band count. Runs
// on the JavaScript thread and throws an Error on every failure.
Napi::Value _maxColourDistance(const Napi::CallbackInfo& info);

#endif
