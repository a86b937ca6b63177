// Host implementations of the output-delivery services. Each receives the
// hidden service word (vector * 2^32 + slot) first; the service registry puts
// them into vectors 329 and 335 of the control block. They act on the step
// that the active Session is running (kiv/vek/session.h).
#pragma once
#include <cstdarg>
#include <cstdint>

// vektxt (329, 1): a text handle holding a copy of exactly `length` bytes.
// Null when no step is running.
void* kiv_vektxt(uint64_t vs, const char* text, int64_t length);
// vekmsg (329, 2): a text handle of procedure text `number` (set 0 of abi/messages.def).
void* kiv_vekmsg(uint64_t vs, int zero, int number);
// vekmsgs (329, 3): a text handle of catalogue message (set, number) formatted
// with the arguments that follow, read by the message's argument kinds.
void* kiv_vekmsgs(uint64_t vs, int set, int number, va_list args);
// xobinit (335, 27): creates the step's output root and stores its handle in
// *root. Returns 0, or a negative status when no step is running.
int kiv_xobinit(uint64_t vs, void** root, int zero);
