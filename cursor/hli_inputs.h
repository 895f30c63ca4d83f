/*
 * hli_inputs.h - the input values of one EXECUTE or OPEN.
 *
 * Both commands take a statement's values the same way: one host value
 * per parameter, from the USING list in order or, without USING, by the
 * names the parameters are written with.  The values are copied when the
 * command runs and released when it ends; nothing of the host's is kept
 * past the command.
 */
#ifndef HLI_INPUTS_H
#define HLI_INPUTS_H

#include "../api/hli_session.h"

typedef struct hli_value_block hli_value_block;

/* One command's input descriptor and the blocks that hold its copies of
 * the host's values (the entries point into them). */
typedef struct hli_inputs {
    SQLDA *sqlda;            /* NULL when the describe failed */
    hli_value_block *newest; /* the blocks, newest first */
    size_t used, size;       /* bytes of the newest block taken and held */
} hli_inputs;

/* Describes the input parameters of the statement *number into
 * inputs->sqlda and fills each entry from its host variable: with_using,
 * the next reference that follows in the command (its indicator part read
 * and not used); else the host variable named as the describe names the
 * parameter.  What follows the name is checked before the host is asked
 * for anything: without USING nothing may follow, with USING only
 * references.  HLI_OK; HLI_SYNTAX for anything else there (with USING:
 * once the references before it are enough for the parameters);
 * HLI_BAD_HOSTVAR when the list runs out of references before the
 * parameters do; the GET callback's negative result; HLI_BAD_HOSTVALUE
 * or HLI_VALUE_TOO_LONG for a value the host did not give as it reported
 * or that is too long; HLI_NO_MEMORY; the describe's failure.
 * References past the last parameter are not read.  *inputs is set on
 * every path and is the caller's to release with hli_inputs_release(). */
int32_t hli_inputs_read(hli_session *session, uint16_t *number, int32_t with_using,
                        hli_inputs *inputs);
/* Releases the descriptor and the copies. */
void hli_inputs_release(hli_inputs *inputs);

#endif
