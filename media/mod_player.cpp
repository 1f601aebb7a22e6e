/*
 * Turns a four-voice module image into stereo 16-bit sound. mod_load decodes the pattern cells
 * into memory right behind the player and points the samples into the caller's image, so the image
 * must stay in place and writable while the player is used. mod_render applies a pending position
 * change, then mod_mix counts mixing steps, two to an output frame. At a tick boundary it runs
 * mod_tick, which reads a row when the last one is used up and then advances each voice's slides,
 * vibrato and volume. Between ticks mix_voice works from the position, step and volume left in the
 * voice.
 */
#include "media/mod_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rows 0 to 7: finetune 0 to +7; rows 8 to 15: finetune -8 to -1.
const int16_t kPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113}, // finetune row 0
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113}, // finetune row 1
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112}, // finetune row 2
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111}, // finetune row 3
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110}, // finetune row 4
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109}, // finetune row 5
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109}, // finetune row 6
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108}, // finetune row 7
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120}, // finetune row 8
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119}, // finetune row 9
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118}, // finetune row 10
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118}, // finetune row 11
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117}, // finetune row 12
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116}, // finetune row 13
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115}, // finetune row 14
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114}, // finetune row 15
};

// floor(255 * sin(pi * i / 32)).
const uint8_t kWave[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                           255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
// Added to a voice's invert_counter once per row, indexed by the invert loop speed; a larger entry
// reaches a multiple of 8 in fewer rows.
const uint8_t kInvertSpeeds[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// The longest sample a header can state, 65535 words or 131070 bytes, becomes 2147450880 in this
// format, which still fits an int32_t. One more fraction bit would overflow the positions.
constexpr int32_t kFix = 16384;  // 14 fraction bits
// 64 rows of 4 cells with 4 bytes each.
constexpr size_t kPatternBytes = 1024;
// The ends of finetune row 0. Slides and vibrato are held to this range, while a note looked up in
// another row may lie outside it, such as 907 in row 8.
constexpr int32_t kPeriodMin = 113, kPeriodMax = 856;

int32_t be16(const uint8_t* b) { return b[0] << 8 | b[1]; }

// Takes the highest of all 128 order entries, also those behind the song's length, so that
// whatever order entry mod_row looks up names a pattern that was decoded.
int pattern_count_of(const uint8_t* header)
{
    return *std::max_element(header + 952, header + 1080) + 1;
}

// Gives the column of a period in finetune row 0: 428 gives 12. A match in a later row has an
// index of 36 or more and is capped to 35, the same result as no match at all.
int32_t note_index(int32_t period)
{
    // The loop starts at index 1 and would otherwise meet 856 first in row 8 and return 35.
    if (period == 856) return 0;
    const int16_t* table = &kPeriods[0][0];
    for (int i = 1; i < 16 * 36; ++i)
        if (table[i] == period) return std::min(i, 35);
    return 35;
}

// Sample bytes to advance per mixing step, in 14-bit fixed point. Period 428 at a mixing rate of
// 88200 gives the divisor 754992 and the step 1553, about 0.095 bytes. A negative period gives a
// negative step, which mix_voice handles apart.
int32_t step_of(const ModPlayer* p, int32_t period)
{
    // Products beyond 32 bits come only from periods driven far by fine slides.
    const int64_t divisor = int64_t(period) * p->mixing_rate / 50;
    // Reached with period 0, or with a period so small that the division by 50 leaves nothing; the
    // voice then stands still on one byte.
    if (divisor == 0) return 0;
    return static_cast<int32_t>(int64_t(1172874197) / divisor);
}

// One cycle is 64 positions, the second half negative. Shapes 1 and 3 are a ramp: 0 up to 248 for
// positions 0 to 31, then -256 up to -8.
int32_t waveform(int32_t w, int32_t pos)
{
    switch (w & 3) {
    case 0: return pos >= 32 ? -kWave[pos & 31] : kWave[pos & 31];
    case 2: return pos >= 32 ? -255 : 255;
    default: return pos >= 32 ? 8 * pos - 512 : 8 * pos;
    }
}

// The step of a slid period: with glissando (or invert loop) the nearest row entry not above it.
int32_t slid_step(const ModPlayer* p, const ModVoice& v, int32_t period)
{
    // The field holds both settings: 1 to 15 from glissando, multiples of 16 from invert loop.
    // Either one makes slides move in notes.
    if (v.glissando_invert == 0) return step_of(p, period);
    // The rows fall from left to right, so the first entry that fits is the nearest: in row 0,
    // period 430 passes 453 and takes 428.
    const int16_t* row = kPeriods[v.finetune & 15];
    for (int i = 0; i < 36; ++i)
        if (row[i] <= period) return step_of(p, row[i]);
    // The period lies below the whole row, so its last and highest note is used.
    return step_of(p, row[35]);
}

// Runs once per tick for each voice, after mod_row when a row was just read. The pitch branches
// exclude one another, in the order slide or portamento, arpeggio, vibrato; volume is worked out
// afterwards in any case.
void tick_voice(ModPlayer* p, ModVoice& v)
{
    // Set by row_effect and used up in the same mod_tick, so a pitch slide or vibrato first moves
    // on the second tick of its row.
    if (v.flags & MODVOICE_SKIP_PERIOD) {
        v.flags &= ~MODVOICE_SKIP_PERIOD;
    } else if (v.slide != 0 || (v.flags & MODVOICE_PORTAMENTO)) {
        int32_t moved = v.output_period + v.slide;
        bool apply = true;
        if (v.slide == 0) {
            const int32_t diff = v.portamento_target - v.output_period;
            apply = diff != 0;
            // Moves by at most portamento_speed and lands exactly on the target: from 428 towards
            // 404 at speed 10 the periods are 418, 408, 404.
            moved = v.output_period + std::clamp(diff, -v.portamento_speed, v.portamento_speed);
        }
        // Once the target is reached, period and step are left as they are.
        if (apply) {
            moved = std::clamp(moved, kPeriodMin, kPeriodMax);
            v.period = v.output_period = moved;
            v.step = slid_step(p, v, moved);
        }
    } else if (v.arpeggio != 0) {
        // tick_counter counts down and was already lowered in mod_tick. At speed 6 it reads 5, 4,
        // 3, 2, 1, 0, so the phases run 2, 1, 0, 2, 1, 0: arpeggio 0x37 plays +7, +3, then the
        // base note.
        const int phase = p->tick_counter % 3;
        const int32_t offset = phase == 0 ? 0 : phase == 1 ? v.arpeggio >> 4 : v.arpeggio & 15;
        v.step = step_of(p, mod_period(v.arpeggio_base, v.finetune, offset));
    } else if (v.vibrato_speed != 0) {
        const int32_t value = waveform(v.vibrato_waveform, v.vibrato_position);
        v.vibrato_position = (v.vibrato_position + v.vibrato_speed) & 63;
        // Only output_period swings; period stays the centre, so the swings do not add up. Depth 4
        // at the wave's peak gives 4 * 255 >> 7 = 7.
        v.output_period = std::clamp(v.period + ((v.vibrato_depth * value) >> 7), kPeriodMin, kPeriodMax);
        v.step = step_of(p, v.output_period);
    }
    // Not held back by MODVOICE_SKIP_PERIOD, so the volume already slides on the first tick of the
    // row.
    if (v.volume_slide != 0) v.volume = std::clamp(v.volume + v.volume_slide, 0, 63);
    int32_t out = v.volume;
    if (v.tremolo_speed != 0) {
        const int32_t value = waveform(v.tremolo_waveform, v.tremolo_position);
        v.tremolo_position = (v.tremolo_position + v.tremolo_speed) & 63;
        // The depth was stored doubled, hence the shift by 8 here against 7 for vibrato. The
        // result goes to out alone, so the voice's own volume survives the tremolo.
        out = std::clamp(v.volume + ((v.tremolo_depth * value) >> 8), 0, 63);
    }
    // Comes after the tremolo so that a cut silences this tick too. The counter was set to the
    // parameter plus 1 and is lowered on the row's first tick, so parameter 0 cuts at once.
    if (v.note_cut != 0 && --v.note_cut == 0) v.volume = out = 0;
    // A retrigger with parameter 2 starts the counter at 3 and restarts the sample on the third
    // tick, then every second tick. A delayed note has interval 0, which ends the countdown after
    // one start.
    if (v.restart_countdown != 0 && --v.restart_countdown == 0) {
        v.position = 0;
        v.restart_countdown = v.retrigger_interval;
    }
    v.output_volume = out;
}

// What a row step works on besides the voice.
struct RowState {
    // order and row are shared by the four voices of a row, so a later voice's jump replaces an
    // earlier one. mod_row adds 1 to both when it moves on, which is why jumps store their target
    // minus 1.
    int32_t order;       // working order position
    int32_t row;         // working row
    int32_t read_row;    // the row being read
    // Reset for each voice; row_channel writes the position only after the effect had its chance
    // to change or withdraw it.
    bool has_new_position;
    int32_t new_position;
};

void invert_loop(ModPlayer* p, ModVoice& v, int32_t position_before, RowState& rs)
{
    v.invert_counter += kInvertSpeeds[(v.glissando_invert >> 4) & 15];
    // Only a multiple of 8 goes on. Speed 1 adds 5 per row and gets there at 40, after eight rows;
    // speed 5 adds 10 and needs four.
    if (v.invert_counter & 7) return;
    const ModSample& s = p->samples[v.sample];
    v.invert_position += 1;
    v.invert_counter = 0;
    if (v.invert_position > s.loop_length / kFix) v.invert_position = 0;
    if (s.loop_start == 0) return;
    // Loops are bounded to the sample at load; the byte behind the last one is left alone.
    const int64_t at = int64_t(s.loop_start / kFix) + v.invert_position;
    // Inverts the byte in the module image itself, so the change stays for every voice playing
    // this sample and for later passes of the song.
    if (s.data && at < s.length / kFix) s.data[at] = static_cast<int8_t>(~s.data[at]);
    rs.has_new_position = true;
    rs.new_position = position_before + v.invert_position;
    v.offset = rs.new_position;
}

void volume_slide_from(ModVoice& v, const ModCell& c)
{
    // The high digit wins: 0x35 slides up by 3, 0x05 down by 5.
    v.volume_slide = c.param_hi ? c.param_hi : -int32_t(c.param_lo);
}

void tone_portamento(ModVoice& v, const ModCell& c, int32_t p, RowState& rs)
{
    // Without a note the earlier target stays, so the slide can go on over several rows.
    if (p != 0) v.portamento_target = mod_period(p, v.finetune, 0);
    if (v.portamento_speed != 0) v.flags |= MODVOICE_SKIP_PERIOD | MODVOICE_PORTAMENTO;
    // Withdraws the restart that row_channel set for a note with a sample number: the sound glides
    // on instead of beginning again.
    rs.has_new_position = false;
    (void)c;
}

void extended_effect(ModPlayer* pl, ModVoice& v, const ModCell& c, int32_t p, RowState& rs)
{
    const int32_t lo = c.param_lo;
    switch (c.param_hi) {
    case 0: pl->filter_on = (lo & 1) == 0; break;
    case 1:
    case 2:
        // Applied once, while the row is read, and not limited to kPeriodMin and kPeriodMax. A
        // lower period is a higher note.
        if (lo != 0) {
            v.period += c.param_hi == 1 ? -lo : lo;
            v.portamento_target = v.period;
            v.step = step_of(pl, v.period);
        }
        break;
    case 3: v.glissando_invert = lo; break;
    case 4: v.vibrato_waveform = lo; break;
    case 5:
        // row_channel has already looked the note up with the sample's own finetune; this repeats
        // the lookup with the one from the cell.
        if (p != 0) {
            v.finetune = lo;
            rs.has_new_position = true;
            rs.new_position = 0;
            v.period = v.portamento_target = mod_period(p, lo, 0);
            v.step = step_of(pl, v.period);
        }
        break;
    case 6:
        if (lo == 0) {
            // Passing the mark again while the loop runs (state 2) must not set it anew.
            if (v.loop_state == 0) {
                v.loop_row = rs.read_row;
                v.loop_state = 1;
            }
        } else {
            // The count is loaded at the first meeting only. With parameter 2 the row is met with
            // counts 2, 1 and 0: two jumps back, then the song goes on, so the section is heard
            // three times.
            if (v.loop_state != 2) v.loop_count = lo;
            v.loop_state = 2;
            if (v.loop_count <= 0) {
                v.loop_count = 0;
                v.loop_state = 0;
            } else {
                v.loop_count -= 1;
                // mod_row adds 1 to the row. If the loop starts at row 0 it takes that for the end
                // of a pattern and also adds 1 to the order, which the next line makes up for; for
                // other rows the order is not used.
                rs.row = v.loop_row - 1;
                rs.order -= 1;
            }
        }
        break;
    case 7: v.tremolo_waveform = lo; break;
    case 9:
        rs.has_new_position = true;
        rs.new_position = 0;
        v.retrigger_interval = lo;
        // The 1 more makes up for the tick that follows in the same mod_tick call.
        v.restart_countdown = lo + 1;
        break;
    case 10: v.volume = v.output_volume = std::min(v.volume + lo, 63); break;
    case 11: v.volume = v.output_volume = std::max(v.volume - lo, 0); break;
    case 12: v.note_cut = lo + 1; break;
    case 13:
        if (p != 0) {
            // The note does not start now; tick_voice sets the position to 0 when the countdown
            // ends.
            rs.has_new_position = false;
            v.restart_countdown = lo + 1;
        }
        break;
    // Extra row lengths: at speed 6, parameter 2 holds the row for 18 ticks, and the voices'
    // slides go on meanwhile.
    case 14: pl->pattern_delay = static_cast<uint8_t>(lo); break;
    // The factor 16 keeps the speed apart from the glissando values; row_channel tests for 16 and
    // above.
    case 15: v.glissando_invert = lo * 16; break;
    default: break;
    }
}

void row_effect(ModPlayer* pl, ModVoice& v, const ModCell& c, int32_t p, RowState& rs)
{
    const int32_t x = c.param, lo = c.param_lo, hi = c.param_hi;
    switch (c.effect) {
    case 0:
        if (x != 0) v.arpeggio = x;
        break;
    case 1:
    case 2:
        v.flags |= MODVOICE_SKIP_PERIOD;
        v.slide = c.effect == 1 ? -x : x;
        break;
    case 3:
        // Parameter 0 keeps the speed of an earlier row; the vibrato, tremolo and sample offset
        // memories work alike.
        if (x != 0) v.portamento_speed = x;
        tone_portamento(v, c, p, rs);
        break;
    case 4:
        if (lo != 0) v.vibrato_depth = lo;
        if (hi != 0) v.vibrato_speed_memory = hi;
        v.vibrato_speed = v.vibrato_speed_memory;
        v.flags |= MODVOICE_SKIP_PERIOD;
        break;
    case 5:
        volume_slide_from(v, c);
        tone_portamento(v, c, p, rs);
        break;
    case 6:
        volume_slide_from(v, c);
        v.vibrato_speed = v.vibrato_speed_memory;
        v.flags |= MODVOICE_SKIP_PERIOD;
        break;
    case 7:
        if (lo != 0) v.tremolo_depth = 2 * lo;
        if (hi != 0) v.tremolo_speed_memory = hi;
        v.tremolo_speed = v.tremolo_speed_memory;
        break;
    case 9:
        if (p != 0) {
            // The parameter counts blocks of 256 bytes: 0x10 starts at byte 4096. The largest,
            // 255, gives 1069547520 and fits 32 bits.
            if (x != 0) v.offset = x * 256 * kFix;
            rs.has_new_position = true;
            rs.new_position = v.offset;
        }
        break;
    case 10: volume_slide_from(v, c); break;
    case 11:
        // Row 63 makes mod_row wrap to row 0 and add 1 to the order, which lands on entry x. An
        // entry behind the song's length becomes 0 there.
        rs.order = x - 1;
        rs.row = 63;
        break;
    case 12: v.volume = std::min(x, 63); break;
    case 13: {
        // The digits are read as decimal: 0x12 means row 12.
        const int32_t row = 10 * hi + lo;
        // break_row 0 stands for no break, so a break to row 0, or to a row above 63, goes through
        // the normal end of the pattern instead.
        if (x != 0 && row < 64)
            pl->break_row = static_cast<uint8_t>(row);
        else
            rs.row = 63;
        break;
    }
    case 14: extended_effect(pl, v, c, p, rs); break;
    case 15:
        // Values from 32 set the tempo, 1 to 31 the ticks per row, 0 changes nothing. Tempo 125 at
        // a mixing rate of 88200 gives 88200 * 60 / 3000 = 1764 steps per tick.
        if (x >= 32) {
            pl->tempo = static_cast<uint8_t>(x);
            pl->samples_per_tick = pl->mixing_rate * 60 / (x * 24);
        } else if (x >= 1) {
            pl->speed = static_cast<uint8_t>(x);
        }
        break;
    default: break;
    }
}

// Works one cell into its voice in a fixed order: settle the last row's pitch, clear its effects,
// take sample and note, run the effect, then set the position.
void row_channel(ModPlayer* pl, ModVoice& v, const ModCell& c, RowState& rs)
{
    int32_t s = c.sample;
    const int32_t p = c.period;
    const int fx = c.effect;
    bool keep_volume = false;
    if (s != 0) v.last_sample = s;
    if (p != 0) {
        // A note without a sample number replays the last sample at the volume the voice has now.
        // With other effects the voice keeps its current sample and finetune.
        if (s == 0 && (fx == 0 || fx == 12 || fx == 15)) {
            s = v.last_sample;
            keep_volume = true;
        }
        if (fx != 3) v.output_period = v.period;
    } else if (v.vibrato_speed != 0 && fx != 4 && fx != 6) {
        v.output_period = v.period;
    }
    v.flags &= ~MODVOICE_PORTAMENTO;
    v.vibrato_speed = v.tremolo_speed = v.volume_slide = v.slide = v.arpeggio = 0;
    v.restart_countdown = v.retrigger_interval = 0;
    const int32_t position_before = v.position;
    rs.has_new_position = false;
    // Cells can hold numbers above 31, which have no sample entry; they are passed over.
    if (s >= 1 && s <= 31) {
        const ModSample& sample = pl->samples[s];
        if (p != 0) {
            v.pending_sample = 0;
            v.sample = s;
        } else {
            // A sample number without a note changes the volume at once, but the sound only when
            // mix_voice reaches the end of the playing loop.
            v.pending_sample = s;
        }
        if (!keep_volume) v.volume = v.output_volume = std::min(sample.volume, 63);
        if (p != 0) {
            v.finetune = sample.finetune;
            rs.has_new_position = true;
            rs.new_position = 0;
        }
    }
    if (p != 0) {
        // Kept as written in the cell, without finetune, because mod_period searches row 0 and
        // applies the finetune itself.
        v.arpeggio_base = p;
        v.vibrato_position = v.tremolo_position = 0;
        if (fx != 3 && fx != 5) {
            rs.has_new_position = true;
            rs.new_position = 0;
            // Uses the finetune just taken from the sample: period 428 is column 12, which is 453
            // in row 8.
            v.period = v.output_period = v.portamento_target = kPeriods[v.finetune & 15][note_index(p)];
            v.step = step_of(pl, v.period);
        }
    }
    if (v.glissando_invert >= 16) invert_loop(pl, v, position_before, rs);
    row_effect(pl, v, c, p, rs);
    if (rs.has_new_position) v.position = rs.new_position;
}

void mod_row(ModPlayer* pl)
{
    // The row was read already and pl->row points at the next one, so a delay only starts another
    // row's worth of ticks.
    if (pl->pattern_delay != 0) {
        pl->pattern_delay -= 1;
        pl->tick_counter = pl->speed;
        return;
    }
    pl->break_row = 0;
    RowState rs{pl->order_position, pl->row & 63, pl->row & 63, false, 0};
    // These name the row now heard; order_position and row move on to the next one below.
    pl->playing_order = pl->order_position;
    pl->playing_row = static_cast<uint8_t>(rs.read_row);
    const int pattern = pl->order[pl->order_position & 127];
    const ModCell* cells = pl->patterns + (size_t(pattern) * 64 + size_t(rs.read_row)) * 4;
    for (int ch = 0; ch < 4; ++ch) row_channel(pl, pl->voices[ch], cells[ch], rs);
    // A break row goes before the row set by a jump. A jump to entry 5 and a break to row 12 in
    // the same row lead to row 12 of entry 5, whichever voice holds which.
    int32_t new_row = pl->break_row != 0 ? pl->break_row : (rs.row + 1) & 63;
    if (pl->break_row != 0 || new_row == 0) {
        int32_t order = rs.order + 1;
        if (order < 0 || order >= pl->song_length) order = 0;  // the song goes on from its first entry
        pl->order_position = static_cast<uint8_t>(order);
    }
    // Set after the cells were read, so a new speed already counts for this row.
    pl->tick_counter = pl->speed;
    pl->row = static_cast<uint8_t>(new_row);
}

void mod_tick(ModPlayer* pl)
{
    // After mod_load the counter is 0, so the first tick reads a row. mod_row leaves at least 1 in
    // it, which the decrement below needs.
    if (pl->tick_counter == 0) mod_row(pl);
    pl->tick_counter -= 1;
    for (ModVoice& v : pl->voices) tick_voice(pl, v);
}

// Both filter stages of one output channel.
int32_t filter(ModPlayer* pl, float* memory, int32_t in)
{
    float x = static_cast<float>(in);
    for (int stage = 0; stage < 2; ++stage) {
        // Each stage remembers its last input and last output, which makes four floats per output
        // channel.
        float* m = memory + 2 * stage;
        const float y = (x + m[0]) * pl->filter_a + pl->filter_e * m[1];
        m[0] = x;
        m[1] = y;
        x = y;
    }
    // The bound is the largest float below 2 to the power 31; a greater value could not be
    // converted to int32_t.
    return static_cast<int32_t>(std::clamp(x, -2147483520.0f, 2147483520.0f));
}

}  // namespace

int mod_header_fits(const uint8_t* header, int64_t image_size)
{
    // A negative size passes without a check. Sample bytes are not counted below, since
    // load_samples cuts samples that are not fully there.
    if (image_size < 0) return 1;
    return image_size >= int64_t(kModHeaderSize) + int64_t(pattern_count_of(header)) * int64_t(kPatternBytes);
}

int32_t mod_period(int32_t period, int32_t finetune, int32_t note_offset)
{
    // An offset of 12 from period 428 gives column 24, period 214. Offsets past the last note stay
    // on it.
    const int32_t index = std::min(note_index(period) + std::max(note_offset, 0), 35);
    return kPeriods[finetune & 15][index];
}

namespace {

void load_samples(ModPlayer* pl, uint8_t* image, size_t image_size, size_t data_start)
{
    size_t at = data_start;
    for (int i = 1; i <= 31; ++i) {
        const uint8_t* h = image + 20 + (i - 1) * 30;
        ModSample& s = pl->samples[i];
        std::memcpy(s.name, h, 22);
        int64_t length = int64_t(be16(h + 22)) * 2;
        int64_t loop_start = int64_t(be16(h + 26)) * 2, loop_length = int64_t(be16(h + 28)) * 2;
        s.finetune = h[24] & 15;
        s.volume = h[25];
        // A sample behind the end of the image points at its end and gets length 0 below.
        s.data = reinterpret_cast<int8_t*>(image + std::min(at, image_size));
        const size_t present = at < image_size ? image_size - at : 0;
        // Advances by the stated length, before it is cut, so each sample's start follows from the
        // headers alone.
        at += size_t(length);
        length = std::min<int64_t>(length, int64_t(present));
        // A loop reaching behind the bytes of the sample is cut at its end; one starting
        // there plays no loop.
        if (loop_start >= length) {
            loop_start = 0;
            loop_length = 0;
        } else {
            loop_length = std::min(loop_length, length - loop_start);
        }
        s.length = static_cast<int32_t>(length * kFix);
        s.loop_start = static_cast<int32_t>(loop_start * kFix);
        s.loop_length = static_cast<int32_t>(loop_length * kFix);
        s.loop_end = s.loop_start + s.loop_length;
    }
}

}  // namespace

size_t mod_load(ModPlayer* pl, uint8_t* image, size_t image_size, int32_t output_rate)
{
    // The rate limit also keeps the tempo calculation within 32 bits: 2000000 * 60 is 120000000.
    if (!image || image_size < kModHeaderSize || output_rate <= 0 || output_rate > 1000000) return 0;
    const int patterns = pattern_count_of(image);
    const size_t data_start = kModHeaderSize + size_t(patterns) * kPatternBytes;
    if (image_size < data_start || image_size > size_t(INT32_MAX)) return 0;
    const size_t cells = size_t(patterns) * 64 * 4;
    // Called without a player it returns the bytes the caller must provide for the player and its
    // cells. With one it returns 1, and 0 means the image was refused.
    if (!pl) return sizeof(ModPlayer) + cells * sizeof(ModCell);

    std::memset(static_cast<void*>(pl), 0, sizeof(ModPlayer) + cells * sizeof(ModCell));
    std::memcpy(pl->title, image, 20);
    pl->pattern_count = static_cast<uint16_t>(patterns);
    // Two mixing steps make one output frame; mod_mix averages them.
    pl->mixing_rate = 2 * output_rate;
    pl->output_gain = 256;
    for (int i = 0; i < 4; ++i) {
        // Voices 1 and 2 go wholly to the first output, voices 0 and 3 to the second.
        pl->voices[i].pan = (i == 1 || i == 2) ? 255 : 0;
        // A negative position marks a silent voice, which mod_mix leaves out.
        pl->voices[i].position = -1;
    }
    const double d = std::atan(2 * M_PI * 2000.0 / output_rate);
    const double e = (1 - d) / (1 + d);
    pl->filter_e = static_cast<float>(e);
    // With this factor a constant input comes out at its own level: at 44100 e is about 0.565 and
    // a about 0.217, and 2 * a / (1 - e) is 1.
    pl->filter_a = static_cast<float>((1 - e) / 2);
    load_samples(pl, image, image_size, data_start);
    // The order list has 128 entries; a longer song would step behind it.
    pl->song_length = std::min<uint16_t>(image[950], 128);
    std::memcpy(pl->order, image + 952, 128);
    pl->patterns = reinterpret_cast<ModCell*>(pl + 1);
    for (size_t i = 0; i < cells; ++i) {
        const uint8_t* b = image + kModHeaderSize + i * 4;
        ModCell& c = pl->patterns[i];
        c.period = (b[0] & 15) << 8 | b[1];
        // The sample number is split over two bytes: 01 AC 1C 20 decodes to period 428, sample 1,
        // effect 12 and parameter 32.
        c.sample = (b[0] & 0xF0) | b[2] >> 4;
        c.effect = b[2] & 15;
        c.param_hi = b[3] >> 4;
        c.param_lo = b[3] & 15;
        c.param = b[3];
    }
    pl->speed = 6;
    pl->tempo = 125;
    pl->samples_per_tick = pl->mixing_rate / 50;
    pl->image = image;
    pl->image_size = static_cast<int32_t>(image_size);
    return 1;
}

namespace {

constexpr uint32_t kRun = 512;  // mixing steps mixed voice by voice at a time

// Adds n mixing steps of one voice to the sums (its position not negative at the start).
// The sample's fields are read once per stretch up to a loop wrap, and a step that cannot
// carry the position past 32 bits or below 0 (every period the table holds) adds plainly.
void mix_voice(ModPlayer* pl, ModVoice& v, int32_t* sum1, int32_t* sum2, uint32_t n)
{
    int32_t position = v.position;
    const int32_t step = v.step, volume = v.output_volume, pan = v.pan;
    // A position below the limit is at most 2147450879; adding 32767 gives 2147483646, still
    // within int32_t.
    const bool plain = step >= 0 && step <= 32767;
    uint32_t i = 0;
    while (i < n && position >= 0) {
        const ModSample& s = pl->samples[v.sample];
        const int8_t* data = s.data;
        // A loop of 2 bytes or less counts as none, and the sample plays once to its end.
        const bool looped = s.loop_length > 2 * kFix;
        const int32_t limit = looped ? s.loop_end : s.length;
        for (; i < n; ++i) {
            if (position >= limit) break;
            const int32_t t = data[position >> 14] * volume;
            sum1[i] += pan * t;
            sum2[i] += (255 - pan) * t;
            if (plain) {
                position += step;
            } else {
                position = static_cast<int32_t>(std::min<int64_t>(int64_t(position) + step, INT32_MAX));
                if (position < 0) break;
            }
        }
        if (i == n || position < 0) break;
        // Without a loop the voice falls silent here, and a pending sample is not taken over.
        if (!looped) {
            position = -1;
            break;
        }
        // At the loop end: one loop length back (or as many as a step longer than the
        // loop needs); a pending sample takes over after this step, which still reads s.
        position = s.loop_start + (position - s.loop_start) % s.loop_length;
        if (v.pending_sample != 0) v.sample = v.pending_sample;
        const int32_t t = data[position >> 14] * volume;
        sum1[i] += pan * t;
        sum2[i] += (255 - pan) * t;
        position = static_cast<int32_t>(std::min<int64_t>(int64_t(position) + step, INT32_MAX));
        ++i;
    }
    // Written back so the next run goes on from here, or stays silent when it is negative.
    v.position = position;
}

}  // namespace

void mod_mix(ModPlayer* pl, int16_t* first, int16_t* second, int32_t stride, uint32_t frames)
{
    // stride counts bytes, so the outputs advance as byte pointers and are written with memcpy,
    // which needs no alignment.
    auto* out1 = reinterpret_cast<uint8_t*>(first);
    auto* out2 = reinterpret_cast<uint8_t*>(second);
    // Kept outside the loop because a run may end between the two steps of a frame.
    int32_t pair1 = 0, pair2 = 0;
    int32_t sum1[kRun], sum2[kRun];
    const uint64_t steps = uint64_t(frames) * 2;
    for (uint64_t step = 0; step < steps;) {
        // tick_position stays in the player between calls, so the length of a tick does not depend
        // on how many frames are asked for at once.
        if (pl->tick_position - pl->samples_per_tick >= 0) {
            pl->tick_position -= pl->samples_per_tick;
            mod_tick(pl);
        }
        // Steps up to the next tick need no timing check: mix them voice by voice.
        const int64_t to_tick = std::max<int64_t>(1, int64_t(pl->samples_per_tick) - pl->tick_position);
        const auto n = static_cast<uint32_t>(std::min<int64_t>({to_tick, int64_t(steps - step), int64_t(kRun)}));
        pl->tick_position += static_cast<int32_t>(n);
        std::memset(sum1, 0, n * sizeof(int32_t));
        std::memset(sum2, 0, n * sizeof(int32_t));
        for (ModVoice& v : pl->voices)
            if (v.position >= 0) mix_voice(pl, v, sum1, sum2, n);
        for (uint32_t i = 0; i < n; ++i, ++step) {
            // A full voice gives 128 * 63 * 255 >> 7 = 16065. With the pans mod_load sets, two
            // voices share an output and reach 32130, just within 16 bits.
            int32_t a = sum1[i] >> 7, b = sum2[i] >> 7;
            if (pl->filter_on) {
                a = filter(pl, pl->filter_memory, a);
                b = filter(pl, pl->filter_memory + 4, b);
            }
            pair1 += std::clamp(a, -32768, 32767);
            pair2 += std::clamp(b, -32768, 32767);
            if (step & 1) {
                // The shift by 9 is 8 bits for the gain, where 256 leaves the level as it is, and
                // 1 bit for the average of two steps.
                const auto v1 = static_cast<int16_t>((pl->output_gain * pair1) >> 9);
                const auto v2 = static_cast<int16_t>((pl->output_gain * pair2) >> 9);
                std::memcpy(out1, &v1, 2);
                std::memcpy(out2, &v2, 2);
                out1 += stride;
                out2 += stride;
                pair1 = pair2 = 0;
            }
        }
    }
}

namespace {

// A position change the sound library asked for, taken before a block of frames.
void take_pending_change(ModPlayer* pl)
{
    if (!pl->pending_change) return;
    // An order entry behind the song becomes 0. The tick counter is left alone, so the ticks of
    // the current row run out before the new row is read.
    pl->order_position = pl->pending_order < pl->song_length ? pl->pending_order : 0;
    pl->row = pl->pending_row & 63;
    pl->pending_change = 0;
}

}  // namespace

void mod_render(ModPlayer* pl, int16_t* buffer, uint32_t frames)
{
    take_pending_change(pl);
    // Interleaved stereo: the second output starts one sample later, and a frame takes 4 bytes.
    mod_mix(pl, buffer, buffer + 1, 4, frames);
}
