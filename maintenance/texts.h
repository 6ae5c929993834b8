// Every text the commands show or hand to the dialog, exactly as the user
// knows them.
#pragma once

#include <QString>

namespace maintenance::texts {

inline QString Filter() { return QStringLiteral("Access (*.mdb)|*.mdb"); }
inline QString InitDir() { return QStringLiteral("c:\\Programme\\quendalor\\DB"); }
inline QString TemporaryExtension() { return QStringLiteral(".$$$"); }

inline QString CompactionDone() { return QStringLiteral("Komprimierung erfolgreich abgeschlossen!"); }
inline QString RepairDone() { return QStringLiteral("Datenbank erfolgreich repariert!"); }
inline QString CompactQuestion() { return QStringLiteral("Soll die Datenbank komprimiert werden?"); }
inline QString GeneralError() { return QStringLiteral("Fehler bei der Ausführung!"); }

inline QString InformationTitle() { return QStringLiteral("Information"); }
inline QString ProblemTitle() { return QStringLiteral("Problem"); }
inline QString QuestionTitle() { return QStringLiteral("Frage"); }

}  // namespace maintenance::texts
