/* toolpath.h -- the generator thread and the toolpath it writes: command
 * lines, the zigzag wall pass, the serpentine fill sweep and the layer
 * schedule that strings them together. */
#ifndef QUOMBAX_TOOLPATH_H
#define QUOMBAX_TOOLPATH_H

#include "../common/quombax.h"

#include <stdint.h>

#define LINE_BUFFER_BYTES 255

#define MOVE_STEP 0.1
#define EXTRUSION_STEP 0.02
#define TURN_LIMIT 87.0
#define Y_TOP 73.0
#define Y_BOTTOM (-64.0)
#define BOUND_STEP 0.4

/* The layer schedule's Z raises: two in the first phase, nine after each
 * of the four fill sweeps, five after each of the 280 last wall passes. */
#define FIRST_PHASE_RAISES 2
#define FILL_CYCLES 2
#define SWEEP_RAISES 9
#define LAST_PHASE_PASSES 280
#define PASS_RAISES 5
#define Z_RAISES (FIRST_PHASE_RAISES + FILL_CYCLES * 2 * SWEEP_RAISES + LAST_PHASE_PASSES * PASS_RAISES)

/* The lines without the speed text: G90, the two opening lines with the
 * temperature and the four closing lines. */
#define LINES_WITHOUT_SPEED 7
/* dagoma0.g of the reference input (10, 210, 200). */
#define REFERENCE_FILE_BYTES 110767244ull

/* The generator's working record, handed from pass to sweep to pass. */
struct ToolpathState {
    double x;
    double y;
    double z;
    double e;
    double right_bound;
    double left_bound;
    double bound_step;
    int turn_latch;
};

enum Axis { AXIS_X, AXIS_Y, AXIS_Z };
enum SweepDirection { SWEEP_UP, SWEEP_DOWN };

/* Thread routine: the whole generation; 0 after a complete run, -1 when the
 * link broke, GENERATOR_NO_CLIENT at once when its end of the link could
 * not be opened (nothing sent). */
#define GENERATOR_NO_CLIENT ((DWORD)-2)
DWORD WINAPI generator_thread(LPVOID unused);

/* The exact size of dagoma0.g for the three texts: every line but seven
 * holds the speed text, two the temperature text, one the calibration
 * text; the calibration's height starts the Z values of the raises, whose
 * digits vary with it. Nothing else changes with the texts. */
uint64_t output_file_bytes(const PrintParams *params);

/* The start height that a calibration text gives. */
double start_height(const char *calibration_text);
void set_up_toolpath_state(ToolpathState *state);

/* Writes value as "%.3f" does; returns the number of characters. */
int format_fixed3(double value, char *out);

void emit_start_sequence(HANDLE link);
void emit_end_sequence(HANDLE link);
void emit_extrusion(ToolpathState *state, HANDLE link);
void emit_move(Axis axis, double value, HANDLE link);
void raise_z(ToolpathState *state, HANDLE link);

void zigzag_pass(ToolpathState *state, HANDLE link);
void serpentine_sweep(ToolpathState *state, HANDLE link, SweepDirection direction);
void run_layer_schedule(ToolpathState *state, HANDLE link);

#endif
