// SPR and PMR name tables, laid out at compile time from (number, name)
// lists.
#include "disasm/dis_spr_names.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace ksx {

namespace {

// Expands sparse lists of register numbers and names into arrays of 1024 name pointers at compile
// time, so that a lookup is one range check and one index. Each core family has its own SPR list,
// and the performance-monitor registers have a separate one. A caller first turns the feature
// flags into a table choice, then passes that choice with the register number to the SPR lookup;
// the PMR lookup needs no choice. A number that no list mentions keeps a null slot, which is how
// an unnamed register is reported. The arrays are constants, so lookups share no changing state.
struct spr_entry {
    // Used directly as the array index, so it has to stay below 1024; a larger number makes the
    // constant evaluation, and with it the build, fail.
    uint16_t number;
    // Must not be null: a filled slot is recognised by its pointer alone.
    const char* name;
};

// MPC5xx and MPC8xx cores (the default table).
constexpr spr_entry table_d[] = {
    {1, "xer"},        {8, "lr"},         {9, "ctr"},        {18, "dsisr"},     {19, "dar"},       {22, "dec"},
    {26, "srr0"},      {27, "srr1"},      {80, "eie"},       {81, "eid"},       {82, "nri"},       {144, "cmpa"},
    {145, "cmpb"},     {146, "cmpc"},     {147, "cmpd"},     {148, "icr"},      {149, "der"},      {150, "counta"},
    {151, "countb"},   {152, "cmpe"},     {153, "cmpf"},     {154, "cmpg"},     {155, "cmph"},     {156, "lctrl1"},
    {157, "lctrl2"},   {158, "ictrl"},    {159, "bar"},      {260, "sprg4"},    {261, "sprg5"},    {262, "sprg6"},
    {263, "sprg7"},    {268, "tb"},       {269, "tbu"},      {272, "sprg0"},    {273, "sprg1"},    {274, "sprg2"},
    {275, "sprg3"},    {276, "sprg4"},    {277, "sprg5"},    {278, "sprg6"},    {279, "sprg7"},    {284, "tb"},
    {285, "tbu"},      {287, "pvr"},      {560, "ic_cst"},   {561, "ic_adr"},   {562, "ic_dat"},   {568, "dc_cst"},
    {569, "dc_adr"},   {570, "dc_dat"},   {638, "immr"},     {784, "mi_ctr"},   {786, "mi_ap"},    {787, "mi_epn"},
    {789, "mi_twc"},   {790, "mi_rpn"},   {792, "md_ctr"},   {793, "m_casid"},  {794, "md_ap"},    {795, "md_epn"},
    {796, "m_twb"},    {797, "md_twc"},   {798, "md_rpn"},   {799, "m_tw"},     {824, "md_dbcam"}, {825, "md_dbram0"},
    {826, "md_dbram1"},
};

// 603e, 7xx, 74xx and 82xx cores.
constexpr spr_entry table_c[] = {
    {1, "xer"},      {8, "lr"},       {9, "ctr"},      {18, "dsisr"},   {19, "dar"},     {22, "dec"},
    {25, "sdr1"},    {26, "srr0"},    {27, "srr1"},    {260, "sprg4"},  {261, "sprg5"},  {262, "sprg6"},
    {263, "sprg7"},  {268, "tb"},     {269, "tbu"},    {272, "sprg0"},  {273, "sprg1"},  {274, "sprg2"},
    {275, "sprg3"},  {276, "sprg4"},  {277, "sprg5"},  {278, "sprg6"},  {279, "sprg7"},  {282, "ear"},
    {284, "tb"},     {285, "tbu"},    {287, "pvr"},    {528, "ibat0u"}, {529, "ibat0l"}, {530, "ibat1u"},
    {531, "ibat1l"}, {532, "ibat2u"}, {533, "ibat2l"}, {534, "ibat3u"}, {535, "ibat3l"}, {536, "dbat0u"},
    {537, "dbat0l"}, {538, "dbat1u"}, {539, "dbat1l"}, {540, "dbat2u"}, {541, "dbat2l"}, {542, "dbat3u"},
    {543, "dbat3l"}, {936, "ummcr0"}, {937, "upmc1"},  {938, "upmc2"},  {939, "usia"},   {940, "ummcr1"},
    {941, "upmc3"},  {942, "upmc4"},  {952, "mmcr0"},  {953, "pmc1"},   {954, "pmc2"},   {955, "sia"},
    {956, "mmcr1"},  {957, "pmc3"},   {958, "pmc4"},   {976, "dmiss"},  {977, "dcmp"},   {978, "hash1"},
    {979, "hash2"},  {980, "imiss"},  {981, "icmp"},   {982, "rpa"},    {1008, "hid0"},  {1009, "hid1"},
    {1010, "iabr"},  {1013, "dabr"},  {1017, "l2cr"},  {1019, "ictc"},  {1020, "thrm1"}, {1021, "thrm2"},
    {1022, "thrm3"},
};

// e500 and e200 cores.
constexpr spr_entry table_e[] = {
    {1, "xer"},        {4, "acc"},        {8, "lr"},         {9, "ctr"},        {18, "dsisr"},     {19, "dar"},
    {22, "dec"},       {26, "srr0"},      {27, "srr1"},      {48, "pid0"},      {54, "decar"},     {58, "csrr0"},
    {59, "csrr1"},     {61, "dear"},      {62, "esr"},       {63, "ivpr"},      {256, "usprg0"},   {259, "sprg3"},
    {260, "sprg4"},    {261, "sprg5"},    {262, "sprg6"},    {263, "sprg7"},    {268, "tbl"},      {269, "tbu"},
    {272, "sprg0"},    {273, "sprg1"},    {274, "sprg2"},    {275, "sprg3"},    {276, "sprg4"},    {277, "sprg5"},
    {278, "sprg6"},    {279, "sprg7"},    {284, "tbl"},      {285, "tbu"},      {286, "pir"},      {287, "pvr"},
    {304, "dbsr"},     {308, "dbcr0"},    {309, "dbcr1"},    {310, "dbcr2"},    {312, "iac1"},     {313, "iac2"},
    {314, "iac3"},     {315, "iac4"},     {316, "dac1"},     {317, "dac2"},     {336, "TSR"},      {340, "TCR"},
    {400, "ivor0"},    {401, "ivor1"},    {402, "ivor2"},    {403, "ivor3"},    {404, "ivor4"},    {405, "ivor5"},
    {406, "ivor6"},    {407, "ivor7"},    {408, "ivor8"},    {409, "ivor9"},    {410, "ivor10"},   {411, "ivor11"},
    {412, "ivor12"},   {413, "ivor13"},   {414, "ivor14"},   {415, "ivor15"},   {512, "spefscr"},  {513, "bbear"},
    {514, "bbtar"},    {515, "l1cfg0"},   {516, "l1cfg1"},   {517, "npidr"},    {528, "ivor32"},   {529, "ivor33"},
    {530, "ivor34"},   {531, "ivor35"},   {560, "cxtr"},     {561, "dbcr3"},    {562, "dbcnt"},    {570, "mcssr0"},
    {571, "mcssr1"},   {572, "mcsr"},     {573, "mcar"},     {624, "mas0"},     {625, "mas1"},     {626, "mas2"},
    {627, "mas3"},     {628, "mas4"},     {629, "mas5"},     {630, "mas6"},     {633, "pid1"},     {634, "pid2"},
    {688, "tlbcfg0"},  {689, "tlbcfg1"},  {1008, "hid0"},    {1009, "hid1"},    {1010, "l1csr0"},  {1011, "l1csr1"},
    {1012, "mmucsr0"}, {1013, "bucsr0"},  {1015, "mmucfg"},  {1016, "l1inv0"},  {1023, "svr"},
};

// PMR numbers are a space of their own and may coincide with SPR numbers: 272 is "PMLCb0" here but
// "sprg0" in the SPR lists. That is why they are not merged into one array.
constexpr spr_entry pmr_entries[] = {
    {0, "UPMC0"},    {1, "UPMC1"},    {2, "UPMC2"},    {3, "UPMC3"},    {16, "PMC0"},    {17, "PMC1"},
    {18, "PMC2"},    {19, "PMC3"},    {98, "Hias"},    {144, "PMLCa0"}, {145, "PMLCa1"}, {146, "PMLCa2"},
    {147, "PMLCa3"}, {272, "PMLCb0"}, {273, "PMLCb1"}, {274, "PMLCb2"}, {275, "PMLCb3"}, {400, "PMGC0"},
};

// N is deduced from the list, so lists of different lengths all give an array of the same size and
// the lookups can share one limit.
template <std::size_t N>
constexpr std::array<const char*, 1024> lay_out(const spr_entry (&entries)[N]) {
    // The braces set all slots to null. Both the duplicate test below and the "no name" answer of
    // the lookups depend on that.
    std::array<const char*, 1024> t{};
    for (const spr_entry& e : entries) {
        // A throw cannot be part of a constant evaluation, so a number listed twice stops the
        // build. Repeated names are allowed: 268 and 284 are both "tb" in the classic list.
        if (t[e.number]) throw "register number named twice";
        t[e.number] = e.name;
    }
    return t;
}

// Keep constexpr on these four: it forces the layout to run in the compiler, where a bad list is
// an error instead of an exception at program start.
constexpr auto spr_d = lay_out(table_d);
constexpr auto spr_c = lay_out(table_c);
constexpr auto spr_e = lay_out(table_e);
constexpr auto pmr = lay_out(pmr_entries);

// Pins the list lengths against an entry lost or added by accident. A deliberate change to a list
// needs its count changed here too.
static_assert(std::size(table_d) == 67 && std::size(table_c) == 73 && std::size(table_e) == 101 &&
              std::size(pmr_entries) == 18);

}  // namespace

// The choice changes meanings, not just coverage: SPR 528 is "ivor32" in the Book E table,
// "ibat0u" in the classic one and unnamed in the default one.
dis_spr_table dis_spr_table_for(cpu_feature_flags features) {
    if (features.has(pf_booke_spe)) return dis_spr_table::booke;
    if (features.has(pf_classic_6xx)) return dis_spr_table::classic_6xx;
    return dis_spr_table::mpc5xx_8xx;
}

const char* dis_spr_name(dis_spr_table table, uint32_t spr) {
    // Guards the array index: 1023 is the last number looked up, and 1024 or more gives null like
    // an unnamed register.
    if (spr >= 1024) return nullptr;
    switch (table) {
    case dis_spr_table::classic_6xx: return spr_c[spr];
    case dis_spr_table::booke: return spr_e[spr];
    // A table value outside the enumeration also ends here, so the function always has an answer.
    default: return spr_d[spr];
    }
}

// Has the same limit as the SPR lookup, and null again covers both an unlisted number and one out
// of range.
const char* dis_pmr_name(uint32_t number) { return number < 1024 ? pmr[number] : nullptr; }

}  // namespace ksx
