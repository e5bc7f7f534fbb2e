// Values that callers compile into their own code: the result codes they
// compare with, the application and cache types they pass, and the layout of
// the wide-text value and line buffer that their code builds or reads. A
// change to any of them breaks programs built against an earlier header
// without a symbol or a type layout changing, so neither the symbol list nor
// the ABI baseline would see it. Each value is spelt here once, as released;
// a header that disagrees stops the build.
#include "DeleteIndexFileParserBase.h"
#include "TqIndexRules.h"
#include "index_metadata/LineBuffer.h"
#include "index_metadata/WideText.h"

namespace {

template <typename Type>
constexpr bool Is(Type actual, long long released) {
  return static_cast<long long>(actual) == released;
}

static_assert(Is(tqindex::kResultOk, 0), "result code kResultOk");
static_assert(Is(tqindex::kResultNoMore, -1), "result code kResultNoMore");
static_assert(Is(tqindex::kResultOpenFailed, -100), "result code kResultOpenFailed");
static_assert(Is(tqindex::kResultFailed, -1000), "result code kResultFailed");

static_assert(Is(tqindex::kAppTypeSapBackint, 61), "application type kAppTypeSapBackint");
static_assert(Is(tqindex::kAppTypeOracleSbt2, 2), "application type kAppTypeOracleSbt2");
static_assert(Is(tqindex::kAppTypeOracleSbt22, 22), "application type kAppTypeOracleSbt22");
static_assert(Is(tqindex::kAppTypeOracleSbt80, 80), "application type kAppTypeOracleSbt80");

static_assert(Is(TCacheTypeTape, 0), "cache type TCacheTypeTape");
static_assert(Is(TCacheTypeSnap, 2), "cache type TCacheTypeSnap");

static_assert(Is(tqindex::kWideUnitBytes, 4), "wide-text unit size");
static_assert(Is(tqindex::kWideHeaderBytes, 4), "wide-text header size");
static_assert(Is(tqindex::kWideTextOffset, 8), "wide-text offset of the text");
static_assert(Is(tqindex::kBufferStep, 1024), "line buffer step");
static_assert(Is(tqindex::kBufferSlack, 100), "line buffer slack");
static_assert(Is(tqindex::kLargestBufferSize, 2147482624), "longest line a reader holds");

// The underlying types are part of the layout of every field and parameter
// of these types.
static_assert(sizeof(tqindex::Result) == 4 && sizeof(tqindex::AppType) == 4 &&
                  sizeof(TCacheTypeEnum) == 4,
              "enumeration sizes");

}  // namespace
