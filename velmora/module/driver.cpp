// Module entry, module records, procedure entry with its BY-group loop,
// per-step start-up, the output-failure abort and the memory handlers.
#include "velmora/module/driver.h"

#include <cstring>

#include "abi/exit_codes.h"
#include "abi/vek.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/module/state.h"
#include "velmora/text/text.h"

int32_t wobmth(void* object, const VekClass* cls, int32_t code, int32_t count,
               MethodRecord* records);

extern "C" {
// Set by mcn_main; current_proc_block and xinit read through it, so neither can run before
// mcn_main.
KivGcb* v_global_gcb_anchor = nullptr;
void* v_global_pidb_anchor = nullptr;
VELMORA_EXPORT void* Exported_QDHandle = nullptr;
}

namespace {

const char kNotice[] = "VELMORA standardized rates and risks. Copyright the VELMORA authors.";

// Version-record texts.
const char kRelease[] = "VELMORA 1.0";
const char kBuildDate[] = __DATE__ " " __TIME__;
const char kImage[] = "libvelmora.so";
const char kHotfix[] = "KIV_VERSION_HOTFIX_NUMBER=" "                                       ";  // 65 characters
const char kImageDescription[] = "VERCON_IMAGE_DESCRIPTION=" "                                        ";  // 65 characters
// Four texts kept scrambled (each byte XOR 0x5A); nothing reads them back.
const char kScrambled1[] = "\x0c\x1f\x16\x17\x15\x08\x1b";
const char kScrambled2[] = "\x0b\x1f\x08\x09\x13\x15\x14";
const char kScrambled3[] = "\x18\x0f\x13\x16\x1e";
const char kScrambled4[] = "\x13\x17\x1b\x1d\x1f";
const char kOwner[] = "VELMORA authors";
const char kPlatform[] = "Linux x86_64";
const char kCompiler[] = "g++";
const char kLevel[] = "001";
const char kComponent[] = "velmora";
const char kProduct[] = "KIV procedure module";
const char kLicense[] = "see LICENSE";

// Fills the first 17 words of the version record in a fixed order. Word 3 holds an integer cast to
// a pointer rather than a text, and the remaining words stay zero from value-initialization.
KivVersionRecord make_info() {
    KivVersionRecord r{};
    const void* words[17] = {kRelease, kBuildDate, kImage,
                             reinterpret_cast<const void*>(uintptr_t(1767225600)),  // build time stamp
                             kHotfix, kImageDescription, kScrambled1, kScrambled2, kScrambled3,
                             kScrambled4, kOwner, kPlatform, kCompiler, kLevel, kComponent,
                             kProduct, kLicense};
    std::memcpy(r.words, words, sizeof words);
    return r;
}
// Built once during static initialization; qdvercn1 copies it out.
const KivVersionRecord info = make_info();

}  // namespace

extern "C" {

// The single procedure descriptor; it names the entry kivvelmo that the host calls for a step.
const KivProcDescriptor pcn_KIVVELMO = {
    0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1024, 1024, "kivvelmo", &kivvelmo,
    3, 9683, 39046233, 15};

// A null-terminated list of the module's procedure descriptors, referenced from vi_mcn.
const void* const mcn_pcns[2] = {&pcn_KIVVELMO, nullptr};

const KivModuleInfo vi_mcn = {
    "KIV_Image_Information=", kKivModuleMagic, 0, 8,
    "VELMORA 1.0\0" __DATE__, mcn_pcns, kNotice, "001"};

// The module entry: stores gcb and pidb in the anchors, publishes the kernel handle and returns
// the module information record. It has to run before kivvelmo, because xinit and
// current_proc_block read the gcb anchor.
VELMORA_EXPORT const KivModuleInfo* mcn_main(KivGcb* gcb, void* pidb) {
    v_global_gcb_anchor = gcb;
    v_global_pidb_anchor = pidb;
    himodcn();
    Exported_QDHandle = gcb->kernel_handle;
    return &vi_mcn;
}

// Copies the whole version record; buffer must hold sizeof(KivVersionRecord) bytes.
VELMORA_EXPORT void qdvercn1(void* buffer) {
    std::memcpy(buffer, &info, sizeof info);
}

void himodcn() {}

}  // extern "C"

// Valid only after mcn_main has set the anchor and xinit has attached the block to the current
// task.
KivProcBlock* current_proc_block() { return v_global_gcb_anchor->current_task->proc_block; }

void* vmalcp_handler(KivPool* pool, int64_t size, int flags) {
    return pool->ops->alloc(pool, size, flags);
}
void* vmalloc_handler(KivPool* pool, int64_t size, int flags) {
    return pool->ops->alloc(pool, size, flags);
}
void vmfree_handler(KivPool* pool, void* block, int zero, int flags) {
    pool->ops->free(pool, block, zero, flags);
}

// Every step allocation comes from p->pool, so it lives as long as that pool.
void* rat_alloc(RatState* p, int64_t size, int flags) { return vmalcp_handler(p->pool, size, flags); }

// Parses the option as unsigned decimal digits. "250" gives 250, while "25x", "0" or an empty
// value give fallback. The check against 2^40 before each step keeps value × 10 + 9 within int64.
int64_t rat_limit_option(const char* name, int64_t fallback) {
    int length = 0;
    const char* text = xoptcgt(name, &length);
    if (text == nullptr || length <= 0) return fallback;
    int64_t value = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || value > (int64_t(1) << 40)) return fallback;
        value = value * 10 + (text[i] - '0');
    }
    return value > 0 ? value : fallback;
}

// Attaches a new procedure block to the current task before anything else, so current_proc_block
// works from here on. Then it opens the task's print context, records the output, print, log and
// message lines, and reads the DEBUG option.
void xinit() {
    KivGcb* g = v_global_gcb_anchor;
    KivPool* global = g->global_pool;
    auto* block = static_cast<KivProcBlock*>(vmalcp_handler(global, sizeof(KivProcBlock), 0x3006));
    g->current_task->proc_block = block;

    void* c = g->current_task->context;
    xpopen(c);
    xpoutl(c, block->output_line);
    block->print_line = xpprnl(0);
    block->log_line = xplogl(0);
    block->message_line = xpmsgl(0);
    xpselec(0, -2);

    int length = 0;
    const char* debug = xoptcgt("DEBUG", &length);
    if (debug == nullptr) return;
    length = wzstlen(debug);
    // An empty DEBUG value, or one for which vzatl(' ', ...) is true, sets neither trace flag.
    if (length == 0 || vzatl(' ', debug, length)) return;

    // Values up to 200 bytes are copied into the stack buffer; longer ones go into a global-pool
    // block that is freed at the end.
    char local[200];
    char* copy = local;
    bool allocated = false;
    if (length > 200) {
        copy = static_cast<char*>(vmalcp_handler(global, length, 0x3006));
        allocated = true;
    }
    std::memcpy(copy, debug, size_t(length));
    // The copy, not the option text, is translated in place before the searches. A non-negative
    // wzstndx result for SYN or SEM anywhere, as in "SYNTAX", sets that flag.
    wztxxlt(2, copy, copy, length);
    block->syntax_trace = wzstndx(copy, length, "SYN", 3) >= 0 ? 1 : 0;
    block->semantic_trace = wzstndx(copy, length, "SEM", 3) >= 0 ? 1 : 0;
    if (allocated) vmfree_handler(global, copy, 0, 4);
}

// Bits 11–21 must equal 0x3F and bits 0–10 must equal 0x35 for the call to return, so 0x1F835
// returns whatever the bits above 21 hold. Every other status ends the step with kExitOutput.
void zvekexit(int32_t status, int64_t, int64_t) {
    xprrlog(0, status);
    const uint32_t s = uint32_t(status);
    if ((s & 0x3FF800u) == 0x1F800u && (s & 0x7FFu) == 0x35u) return;
    kiv_exit(kExitOutput);
}

namespace {

// The default of the host option MAXPOINTS: the most points one plot draws.
constexpr int64_t kDefaultMaxPoints = 20000;

// False, after a warning, when the plots of this BY group would draw more
// points (one per stratum and population) than the MAXPOINTS limit allows.
bool plots_within_limit(RatState* p) {
    if (!p->plot_rate && !p->plot_dist && !p->plot_effect && !p->plot_smr) return true;
    // One point per stratum and population, each count at least 1: 500 strata and 3 populations
    // give 1500 points against the MAXPOINTS default of 20000.
    const int64_t points = int64_t(p->nstrata_found > 0 ? p->nstrata_found : 1) * (p->npop > 1 ? p->npop : 1);
    const int64_t limit = rat_limit_option("MAXPOINTS", kDefaultMaxPoints);
    if (points <= limit) return true;
    msg_too_many_plot_points(double(points), double(limit));
    rat_raise(p, 4);
    return false;
}

// Releases the open output group, if any.
void close_group(RatState* p) {
    // Releases the group through its class's release method with code 4; a negative status goes to
    // zvekexit, and the pointer is cleared once that returns.
    if (p->current_group != nullptr) {
        auto* cls = static_cast<VekObjectHeader*>(p->current_group)->cls;
        int32_t st = cls->release.function(p->current_group, cls->release.context, 4, 0,
                                           nullptr, nullptr, nullptr);
        if (st < 0) zvekexit(st);
    }
    p->current_group = nullptr;
}

// Opens the BY group's output group, named and labelled by its two texts.
void open_group(RatState* p) {
    // Name and label are blank-padded buffers; the two text reads give their lengths, which are
    // also passed to vektxt.
    char name[kKivLabelSize], label[kKivLabelSize];
    std::memset(name, ' ', sizeof name);
    std::memset(label, ' ', sizeof label);
    const char* text = nullptr;
    const int length1 = txt_strata_group.read(&text);
    std::memcpy(name, text, size_t(length1));
    const int length2 = txt_strata_group_label.read(&text);
    std::memcpy(label, text, size_t(length2));
    void* h1 = vektxt(name, length1);
    void* h2 = vektxt(label, length2);

    // Five method records: r[0] receives the new group's handle, then come the name and its
    // length, the label, and an integer output flag.
    MethodRecord r[5]{};
    r[0].code = A_OUT_HANDLE; r[0].type = T_HANDLE;
    r[1].code = A_NAME; r[1].type = T_TEXT; r[1].word1 = uint64_t(uintptr_t(h1));
    r[2].code = A_LENGTH; r[2].type = T_INT; r[2].word1 = uint32_t(length1);
    r[3].code = A_LABEL; r[3].type = T_TEXT; r[3].word1 = uint64_t(uintptr_t(h2));
    r[4].code = A_GROUP_FLAG; r[4].type = T_INT_OUT; r[4].word2 = 0;
    int32_t st = wobmth(p->output_manager, nullptr, M_OPEN_GROUP, 5, r);
    if (st < 0) zvekexit(st);
    p->current_group = reinterpret_cast<void*>(uintptr_t(r[0].word1));
}

// The body of the BY-group loop; returns when the group is done or abandoned.
void by_group(RatState* p) {
    // The input stages fill the stratum index, and ztrelst then turns it into a key-ordered list
    // for the computing stages. A non-zero stage result abandons the rest of the group, so an
    // output group opened below may stay open until the next group's close_group.
    if (sratbin(p)) return;
    if (sratin(p)) return;
    if (p->refdata != nullptr) {
        if (sratinr(p)) return;
        // The reference data is rewound only after its rows for this group have been read.
        xbyrwnd(p->refdata, 66);
    }
    ztrelst(reinterpret_cast<void**>(&p->strata_index));
    if (sratcal(p)) return;
    if (p->strata_stats_cl != 0 && sratcst(p)) return;
    if ((p->method == kDirect || p->method == kMh) && sratcds(p)) return;
    if (p->method == kIndirect && sratcis(p)) return;
    if (p->method == kMh && sratcmh(p)) return;
    if (srattab(p)) return;

    // Releasing first means that a group left open by an abandoned BY group is released before the
    // new one opens.
    close_group(p);
    open_group(p);

    // Checked once, so every plot of the group is skipped together after a single warning.
    const bool plots = plots_within_limit(p);
    if (p->method == kDirect || p->method == kMh) {
        if (p->show_strata_stats && srattds(p)) return;
        if (plots && p->plot_rate) sratplt(p);
        if (plots && p->plot_dist) sratpld(p);
        if (p->npop > 1) {
            if (p->strata_effect != 0 && srattse(p)) return;
            if (plots && p->plot_effect) sratple(p);
        }
    }
    if (p->method == kIndirect) {
        if (p->show_strata_stats && srattis(p)) return;
        if (p->show_strata_smr && srattss(p)) return;
        if (plots && p->plot_rate) sratplt(p);
        if (plots && p->plot_dist) sratpld(p);
        if (plots && p->plot_smr) sratpls(p);
    }

    // Strata tables and plots go inside the output group, and the summary tables follow after it
    // closes.
    close_group(p);

    if (p->method == kDirect || p->method == kMh) {
        if (srattdr(p)) return;
        if (p->npop > 1 && p->effect != 0 && srattef(p)) return;
    }
    if (p->method == kIndirect) {
        if (p->show_smr && srattsm(p)) return;
        if (srattir(p)) return;
    }
    if (p->show_af) srattpr(p);
}

}  // namespace

// Runs the step: xinit attaches the procedure block, sratini and sratxod prepare the state once,
// by_group runs for each BY group while xbynext reports one, and xexit ends with state.exit_code.
extern "C" VELMORA_EXPORT void kivvelmo() {
    RatState state;
    xinit();
    xpselec(0, 2);
    sratini(&state);
    sratxod(&state);
    while (xbynext(state.data) > 0) by_group(&state);
    xexit(state.exit_code, 0);
}
