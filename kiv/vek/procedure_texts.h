// Texts of the procedure's own output (titles, table labels, plot labels),
// which the procedure names by number through the vekmsg service.
#pragma once

namespace kiv::vek {

// The text of procedure text `number`, or null when there is none.
const char* procedure_text(int number);

}  // namespace kiv::vek
