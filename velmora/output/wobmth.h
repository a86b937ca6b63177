// The method dispatcher of the output-delivery object system.
#pragma once
#include <cstdint>

#include "abi/vek.h"

// Calls method `code` of an object: starting at `cls` (or, when null, at the
// object's own class), takes the bucket (mask AND code) of each class in the
// parent chain and calls the first entry whose method code matches, with the
// implementation's own operation code in place of `code`. Returns that
// implementation's status, or kVekMethodNotFound (0x80008001) when no class
// of the chain knows the method (also for a null object without a class).
int32_t wobmth(void* object, const VekClass* cls, int32_t code, int32_t count, MethodRecord* records);
