#pragma once

struct CheckReport;
class Session;

// --list: the installed packages with their versions beside the catalogue's newest. Fetches the
// catalogue with the session's token (which must be held) and reads the store; nothing is
// downloaded and nothing of the store is written (no question about packages the catalogue
// dropped is asked). Fills `report` (command List); with `table`, also prints the table on standard
// output. Returns the exit code: 0, 3 when the catalogue could not be fetched, 5 when the store
// cannot be read.
int listInstalled(Session &session, CheckReport &report, bool table);
