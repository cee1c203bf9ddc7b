// libFuzzer target: arbitrary bytes as a host state block.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzz::processor();

    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    processor.setStateInformation (data, static_cast<int> (size));
    dispatchPendingMessages();      // the deferred snapshot rebuild runs too
    fuzz::checkInvariants (processor);
    return 0;
}
