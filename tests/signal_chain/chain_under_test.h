// The chain the signal-chain suite runs against, chosen when it is built:
// the image's globals (shipped or literal forms, by the library linked), or,
// with LOCKIN_TEST_CHAIN_OBJECT, one host state object. Either way the suite
// reads the state as chain.Table, chain.k, ... and drives it through Build()
// and Process(), from RestorePowerOnState().
#pragma once

#include <cstdint>

#include "fresh_state.h"
#include "signal_chain.h"
#include "signal_chain_step.h"

#if defined(LOCKIN_TEST_CHAIN_OBJECT)
#include "chain_state.h"
#include "signal_chain_math.h"
#endif

namespace lockin::test {

#if defined(LOCKIN_TEST_CHAIN_OBJECT)
inline chain::ChainState chain;
inline void Build() { BuildTable(chain); }
inline LockIn_Output Process(uint32_t word) { return ProcessSample<ShippedForms>(chain, word); }
inline void RestoreChain() { chain = chain::ChainState{}; }
#else
inline ChainGlobals chain;
inline void Build() { LockIn_BuildTable(); }
inline LockIn_Output Process(uint32_t word) { return LockIn_ProcessSample(word); }
inline void RestoreChain() { RestorePowerOnState(); }
#endif

}  // namespace lockin::test
