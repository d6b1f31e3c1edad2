/*
 * Holds the wording of a batch run's messages in English, French and German, and picks one by
 * message and language number. The texts sit in one constant table with a row for each message and
 * a column for each language; a BatchText value is the row number, and the language number selects
 * the column. A second lookup gives the decimal sign that goes with the same language numbers.
 * Nothing here changes at run time, so calls can come in any order and need no setup.
 */
#include "frontend/batch_texts.h"

#include <cstddef>
#include <iterator>

namespace td {

namespace {

// One row of the table. The rows are filled by position, so the strings must stand in the order
// English, French, German. A row given only two strings would still compile and leave the German
// pointer null. Adjacent literals without a comma between them join into one string, which is how
// the long messages are split over lines; a comma lost between two languages would therefore merge
// them and shift the rest.
struct Texts {
    const char* english;
    const char* french;
    const char* german;
};

// In the order of BatchText.
constexpr Texts kTexts[] = {
    {"--send needs the files or directories to send",
     "--send demande les fichiers ou les répertoires à envoyer",
     "--send braucht die zu sendenden Dateien oder Verzeichnisse"},
    {"no such file or directory", "fichier ou répertoire introuvable",
     "Datei oder Verzeichnis nicht gefunden"},
    {"not a file td sends (hidden and system files need -O -H)",
     "pas un fichier que td envoie (fichiers cachés et système: -O -H)",
     "keine Datei, die td sendet (versteckte und Systemdateien: -O -H)"},
    {"the port is not available", "le port n'est pas disponible",
     "der Anschluss ist nicht verfügbar"},
    {"not a directory td can receive into", "pas un répertoire où td peut recevoir",
     "kein Verzeichnis, in das td empfangen kann"},
    {"--receive takes no files", "--receive ne prend pas de fichiers",
     "--receive nimmt keine Dateien"},
    {"sending", "envoi de", "sende"},
    {"receiving", "réception de", "empfange"},
    {"bytes", "octets", "Bytes"},
    {"resumed at", "repris à", "fortgesetzt bei"},
    {"the other side keeps its copy", "l'autre côté garde sa copie",
     "die andere Seite behält ihre Kopie"},
    {"left out, too deep for a DOS path (with its tree)",
     "omis, trop profond pour un chemin DOS (avec son arbre)",
     "ausgelassen, zu tief für einen DOS-Pfad (mit seinem Baum)"},
    {"not kept by the other side (its check of the whole file failed, or its old copy could "
     "not be replaced)",
     "non gardé par l'autre côté (le contrôle du fichier entier a échoué, ou son ancienne "
     "copie n'a pu être remplacée)",
     "von der anderen Seite nicht behalten (die Prüfung der ganzen Datei schlug fehl, oder "
     "ihre alte Kopie ließ sich nicht ersetzen)"},
    {"files", "fichiers", "Dateien"},
    {"in", "en", "in"},
    {"bytes/s", "octets/s", "Bytes/s"},
    {"left", "restant", "verbleibend"},
    {"completed", "terminé", "abgeschlossen"},
    {"cancelled here", "annulé ici", "hier abgebrochen"},
    {"cancelled by the other side", "annulé par l'autre côté", "von der anderen Seite abgebrochen"},
    {"too many errors", "trop d'erreurs", "zu viele Fehler"},
    {"disk full", "disque plein", "Datenträger voll"},
    {"name refused", "nom refusé", "Name abgelehnt"},
    {"link lost", "liaison perdue", "Verbindung verloren"},
    {"no connection", "pas de connexion", "keine Verbindung"},
    {"file error", "erreur de fichier", "Dateifehler"},
    {"cannot start", "démarrage impossible", "Start nicht möglich"},
    {"name refused: not a DOS name (8.3)", "nom refusé: pas un nom DOS (8.3)",
     "Name abgelehnt: kein DOS-Name (8.3)"},
    {"name refused: a name td does not create (unsafe, or one td keeps for itself)",
     "nom refusé: un nom que td ne crée pas (dangereux, ou réservé à td)",
     "Name abgelehnt: ein Name, den td nicht anlegt (unsicher oder td vorbehalten)"},
    {"name refused: something that is not a file stands under this name",
     "nom refusé: ce nom est pris par autre chose qu'un fichier",
     "Name abgelehnt: unter diesem Namen steht etwas, das keine Datei ist"},
    {"file error: cannot be created here", "erreur de fichier: ne peut être créé ici",
     "Dateifehler: kann hier nicht angelegt werden"},
    {"name refused: the directory cannot be made or entered here",
     "nom refusé: le répertoire ne peut être créé ou ouvert ici",
     "Name abgelehnt: das Verzeichnis kann hier nicht angelegt oder betreten werden"},
    {"file error: ended before its announced size, not kept",
     "erreur de fichier: terminé avant la taille annoncée, non gardé",
     "Dateifehler: vor der angekündigten Größe beendet, nicht behalten"},
    {"file error: failed the check of the whole file, not kept",
     "erreur de fichier: le contrôle du fichier entier a échoué, non gardé",
     "Dateifehler: die Prüfung der ganzen Datei schlug fehl, nicht behalten"},
    {"file error: could not take its place (an old copy stays as it was)",
     "erreur de fichier: n'a pu prendre sa place (l'ancienne copie reste telle quelle)",
     "Dateifehler: konnte seinen Platz nicht einnehmen (eine alte Kopie bleibt unverändert)"},
    {"file error: a write to it failed", "erreur de fichier: une écriture a échoué",
     "Dateifehler: ein Schreiben schlug fehl"},
    {"file error: cannot be opened for reading",
     "erreur de fichier: ne peut être ouvert en lecture",
     "Dateifehler: kann nicht zum Lesen geöffnet werden"},
    {"file error: a read from it failed", "erreur de fichier: une lecture a échoué",
     "Dateifehler: ein Lesen schlug fehl"},
    {"name refused: the other side cannot make or enter this directory",
     "nom refusé: l'autre côté ne peut créer ou ouvrir ce répertoire",
     "Name abgelehnt: die andere Seite kann dieses Verzeichnis nicht anlegen oder betreten"},
};
// Stops the build when a message is added to the enumeration without a row here, or the reverse.
// It compares the counts only: two rows in swapped order pass, so a new row must go at the same
// position as its enumerator.
static_assert(std::size(kTexts) == static_cast<size_t>(BatchText::Count));

}  // namespace

// Returns a pointer to a string literal, valid for the whole run and not to be freed or written
// to. For example, an id of value 8 with language 3 takes the ninth row and gives "Bytes".
const char* batch_text(BatchText id, int language) {
    // The index is not checked at run time. BatchText::Count is one past the last row, so it must
    // not be passed as an id.
    const Texts& t = kTexts[static_cast<size_t>(id)];
    // Any number other than 2 and 3 falls back to English, so an unknown language still yields a
    // text.
    return language == 2 ? t.french : language == 3 ? t.german : t.english;
}

// Uses the same numbers as batch_text: one and a half is written 1,5 for languages 2 and 3, and
// 1.5 otherwise. A language added to one function needs its case in the other too, or its numbers
// would keep the English point.
char batch_decimal_point(int language) {
    return language == 2 || language == 3 ? ',' : '.';
}

}  // namespace td
