/*
 * Defines the wording of the send confirmation and the progress screens as constant rows, with no
 * logic of its own. A row holds up to four texts in fixed order: themed English, plain English,
 * French, German; swapping entries would put a text under the wrong language. The header must stay
 * included: its extern declarations give these const objects external linkage, which
 * namespace-scope constants otherwise lack.
 */
#include "frontend/transfer_texts.h"

namespace td {

// Both English entries are filled because the themed one says Launch and the plain one Send.
const MessageRow kConfirmLaunch = {{"■ Confirm Launch"_cp, "■ Confirm Send"_cp,
                                    "■ Confirmez l'Expédition"_cp, "■ Sendung bestaetigen"_cp}};

// The null second entry means there is no separate plain English wording; the slot must stay so
// that French remains third and German fourth.
const MessageRow kLabelLoadingFile = {
    {"Loading File"_cp, nullptr, "Le Chargement du Fichier"_cp, "Datei wird geladen"_cp}};
const MessageRow kLabelBytesLoaded = {
    {"Bytes Loaded"_cp, nullptr, "Bytes Chargés"_cp, "Bytes geladen"_cp}};
const MessageRow kLabelFilesLeft = {
    {"File(s) Left"_cp, nullptr, "Fichier(s) qui Reste"_cp, "Uebrige Datei(en)"_cp}};
const MessageRow kLabelFilesSent = {
    {"File(s) Sent"_cp, nullptr, "Fichier(s) Envoyé(s)"_cp, "Gesendete Dateien"_cp}};
const MessageRow kLabelBytesSent = {
    {"Bytes Sent"_cp, nullptr, "Bytes Envoyés"_cp, "Gesendete Bytes"_cp}};

const MessageRow kLabelReceivingFile = {
    {"Receiving File"_cp, nullptr, "La Réception du Fichier"_cp, "Datei werden angenommen"_cp}};
const MessageRow kLabelBytesReceived = {
    {"Bytes Received"_cp, nullptr, "Bytes Reçus"_cp, "Bytes angenommen"_cp}};
const MessageRow kLabelFilesReceived = {
    {"File(s) Received"_cp, nullptr, "Fichier(s) Reçu(s)"_cp, "Datei(en) angenommen"_cp}};

const MessageRow kLabelRate = {
    {"Bytes/Second"_cp, nullptr, "Bytes/Seconde"_cp, "Bytes/Sekunde"_cp}};
const MessageRow kLabelTimeLeft = {
    {"Time to Landing"_cp, "Time Left"_cp, "Temps Restant"_cp, "Restzeit"_cp}};

const MessageRow kExtensionInForce = {{"td to td: Real Names, CRC-32"_cp, nullptr,
                                       "td à td: Noms Réels, CRC-32"_cp,
                                       "td zu td: Echte Namen, CRC-32"_cp}};

const MessageRow kLabelLineRate = {
    {"Line Bytes/Second"_cp, nullptr, "Bytes/Seconde sur la Ligne"_cp, "Leitungs-Bytes/Sekunde"_cp}};
// In English and French this is three characters shorter than kExtensionInForce (25 against 28 in
// English), which matters when one replaces the other on their shared row.
const MessageRow kExtensionResumed = {{"td to td: Resumed, CRC-32"_cp, nullptr,
                                       "td à td: Reprise, CRC-32"_cp,
                                       "td zu td: Fortgesetzt, CRC-32"_cp}};

const MessageRow kWaitingForRemote = {{"Waiting for Remote Connection..."_cp, nullptr,
                                       "En Attent l'Autre Connexion..."_cp,
                                       "Auf Fernanschluss warten..."_cp}};

}  // namespace td
