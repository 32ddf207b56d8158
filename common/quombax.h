/* quombax.h -- the records and kinds that every subsystem of the program
 * shares: the three typed texts and which field reads which. Below every
 * subsystem: it includes only platform.h. The messages are
 * driver/messages.h's, the screen's places common/screen_map.h's. */
#ifndef QUOMBAX_H
#define QUOMBAX_H

#include "../platform/platform.h"

#define TEXT_BUFFER_BYTES 16

/* The three numbers as typed on the form; complete before the generator
 * thread starts, only read afterwards. */
struct PrintParams {
    char calibration_text[TEXT_BUFFER_BYTES];
    char temperature_text[TEXT_BUFFER_BYTES];
    char speed_text[TEXT_BUFFER_BYTES];
};

extern PrintParams print_params;

/* Which number an entry field reads. */
enum FieldKind {
    FIELD_CALIBRATION = 0,
    FIELD_TEMPERATURE = 1,
    FIELD_SPEED = 2,
};

#endif
