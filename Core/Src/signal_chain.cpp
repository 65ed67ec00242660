#include "signal_chain.h"

#include "signal_chain_math.h"
#include "signal_chain_step.h"

using namespace lockin;

extern "C" {

int32_t Table[kTableLength];
// While sampling, phase >> 4 indexes Table, so the first phase, 4096, reads entry 256.
int32_t ptrTable;
int16_t X1[kRingLength];
int16_t X2[kRingLength];
int16_t k;
float Y0[kRingLength];
float Y90[kRingLength];
float FY0[kRingLength];
float FY90[kRingLength];

float a[kFilterTaps] = {kCoefficientsA[0], kCoefficientsA[1], kCoefficientsA[2],
                        kCoefficientsA[3], kCoefficientsA[4]};
// The filter skips b[0] and adds the feedback products, so the signs here are final.
float b[kFilterTaps] = {kCoefficientsB[0], kCoefficientsB[1], kCoefficientsB[2],
                        kCoefficientsB[3], kCoefficientsB[4]};

}  // extern "C"

#if defined(LOCKIN_CONFIGURED)
#include "instrument.h"
#include "signal_chain_plan.h"

extern "C" {
// The filter sections' states of the two arms.
float Z0[design::kStateFloats];
float Z90[design::kStateFloats];

// What the designer decided, for the tools that read the image: read-only,
// in a section of its own.
extern const design::Record LockIn_Configuration;
__attribute__((section(".lockin_config"), used)) const design::Record LockIn_Configuration =
    instrument::kRecord;
}  // extern "C"

namespace {
// The image's state with the section states beside the named globals.
struct ConfiguredGlobals : ChainGlobals {
  static constexpr auto& Z0 = ::Z0;
  static constexpr auto& Z90 = ::Z90;
};
}  // namespace
#endif

namespace {
#if defined(LOCKIN_LITERAL_STEPS)
using Forms = LiteralForms;
#else
using Forms = ShippedForms;
#endif
}  // namespace

extern "C" void LockIn_BuildTable(void) {
  ChainGlobals globals;
  BuildTable(globals);
}

extern "C" LockIn_Output LockIn_ProcessSample(uint32_t sample) {
#if defined(LOCKIN_CONFIGURED)
  ConfiguredGlobals globals;
  return ProcessSample<Forms>(globals, sample, ConfiguredPlan{instrument::kDesign.figures});
#else
  ChainGlobals globals;
  return ProcessSample<Forms>(globals, sample);
#endif
}
