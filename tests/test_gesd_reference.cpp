// find_outliers_gesd against a textbook generalized ESD test (exact t
// quantiles, the largest i with R_i > lambda_i) on random series with
// planted outliers, chosen so that both stopping rules and the rounded
// critical values cannot disagree.
#include "data/spline_svd_refs.inc"
#include "fixtures.h"

TEST(GesdReference, AgreesWithTheTextbookTest) {
    struct row {
        const char *name;
        std::vector<double> x;
        std::vector<uint32_t> expected;
    };
#define GESD_CASE(name)                                                             \
    {#name, {std::begin(refs::name##_x), std::end(refs::name##_x)},                 \
     {std::begin(refs::name##_flags), std::end(refs::name##_flags)}}
    const row rows[] = {GESD_CASE(gesd_clean), GESD_CASE(gesd_one), GESD_CASE(gesd_three),
                        GESD_CASE(gesd_table_end), GESD_CASE(gesd_beyond_table)};
#undef GESD_CASE
    for (const row &r : rows) {
        std::vector<uint32_t> flags(r.x.size(), 0);
        find_outliers_gesd(static_cast<int32_t>(r.x.size()), r.x.data(), flags.data());
        EXPECT_EQ(flags, r.expected) << r.name;
    }
}
