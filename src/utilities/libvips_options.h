#ifndef VOREL_UTILITIES_LIBVIPS_OPTIONS_H
#define VOREL_UTILITIES_LIBVIPS_OPTIONS_H

#include <napi.h>

// libvipsOption(operation, option) -> undefined when the linked libvips's
// operation (a nickname such as "resize") lacks the option, otherwise
// { type, values } where `type` names the option's value type and `values`,
// for an enumeration or a set of flags, maps each nickname to its value;
// for a number, `min` and `max` give its range.
// The JavaScript layer checks option values against what this libvips has.
Napi::Value libvipsOption(const Napi::CallbackInfo& info);

#endif
