// The string table: every text the user sees, in English and French.
#include "StringTable.h"

#include "VekCatalogue.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// One text the user can see, in both languages, under the number its callers ask for; stringText
// finds it by scanning, so an entry's place in kTexts does not matter, only its id.
struct Entry {
    // The key that stringText matches; it must differ from every other entry's id, which the
    // static_assert on idsUnique checks when the program is built.
    int id;
    // Returned when the language is English. Many texts hold printf-style placeholders such as %d
    // and %s for the caller to fill, and a caller cannot tell which language it received. The
    // English and French texts of one id therefore need the same placeholders in the same order,
    // or the same arguments would fill the wrong slots.
    const char* english;
    // Returned when the language is French. Its accented letters are the literal's own bytes,
    // handed on unchanged.
    const char* french;
};

// Mostly by id; ids are looked up by a scan.
constexpr Entry kTexts[] = {
    {101, "&About Velbrin for Windows...", "&À propos de Velbrin pour Windows..."},
    {102, "Cancelling...", "Annulation..."},
    {103, "File %d of %d", "Fichier %d sur %d"},
    {104, "Decoding \"%s\"...", "Décodage de «%s»..."},
    {107, "Decode", "Décoder"},
    {108, "Decoding \"%s\"...", "Décodage de «%s»..."},
    {109, "-> Extracted \"%s\"", "-> Extraction de «%s»"},
    {110, "Decoding \"%s\" complete!", "Décodage de «%s» terminé !"},
    {116, "Select a decode directory", "Sélectionnez un répertoire"},
    {117, "Version " VELBRIN_VERSION " for Linux", "Vérsion " VELBRIN_VERSION " pour Linux"},
    {124, "Decoding \"%s\" aborted!", "Décodage de «%s» avorté !"},
    {133, "Error at [line %d, %s]", "Erreur à [ligne %d, %s]"},
    {134, "Error at [line %d, %s]: C++ Error: %s", "Erreur à [ligne %d, %s] : Erreur C++ : %s"},
    {135, "Error at [line %d, %s]: Premature end of file", "Erreur à [ligne %d, %s] : Fin de fichier non prévu"},
    {136, "Error at [line %d, %s]: Can't write data", "Erreur à [ligne %d, %s] : Échec d'écrire les données"},
    {137, "Error at [line %d, %s]: System error: %s %s", "Erreur à [ligne %d, %s] : Erreur système : %s %s"},
    {140, "Error at [line %d, %s]: Unknown user: \"%s\"", "Erreur à [ligne %d, %s]: Utilisateur inconnu : «%s»"},
    {141, "Error at [line %d, %s]: Unknown group: \"%s\"", "Erreur à [ligne %d, %s]: Groupement inconnu : «%s»"},
    {143, "Error at [line %d, %s]: Unable to parse subject line: \"%s\"", "Erreur à [ligne %d, %s]: Échec de analyzer la ligne de sujet : «%s»"},
    {144, "Error at [line %d, %s]: Unknown format %s", "Erreur à [ligne %d, %s]: Format %s inconnu"},
    {145, "Error at [line %d, %s]: File not found: \"%s\"", "Erreur à [ligne %d, %s]: Fichier non trouvé : «%s»"},
    {146, "Error at [line %d, %s]: Truncated TAR header", "Erreur à [ligne %d, %s]: Préamble TAR tronqué"},
    {147, "Error at [line %d, %s]: Expected TAR end block", "Erreur à [ligne %d, %s]: Fin de donnés TAR prévu"},
    {148, "Error at [line %d, %s]: Path too long: \"%s\"", "Erreur à [ligne %d, %s]: Nom de fichier trop long : «%s»"},
    {149, "Error at [line %d, %s]: Invalid text-to-binary conversion", "Erreur à [ligne %d, %s]: Conversion texte-à-binaire non valable"},
    {150, "Error at [line %d, %s]: Bad UU line length", "Erreur à [ligne %d, %s]: Taille de ligne UU en erreur"},
    {151, "Error at [line %d, %s]: Too few arguments", "Erreur à [ligne %d, %s]: Pas assez d'arguments"},
    {152, "Error at [line %d, %s]: Unknown argument: \"%s\"", "Erreur à [ligne %d, %s]: Argument inconnu: «%s»"},
    {153, "Error at [line %d, %s]: No decode directory specified", "Erreur à [ligne %d, %s]: Dossier des fichiers décodes non indiqué"},
    {154, "Error at [line %d, %s]: No input file specified", "Erreur à [ligne %d, %s]: Fichier d'entrée non indiqué"},
    {155, "Error at [line %d, %s]: GZip error: \"%s\"", "Erreur à [ligne %d, %s]: Erreur GZip : «%s»"},
    {156, "Decoding cancelled at user request", "Décodage interrompu.à la demande d'utilisateur"},
    {158, "Error at [line %d, %s]: %s %s", "Erreur à [ligne %d, %s] : Erreur C : %s %s"},
    {159, "Error at [line %d, %s]: Invalid time", "Erreur à [ligne %d, %s]: Temps non valable"},
    {160, "Untitled", "Sans titre"},
    {161, "Error at [line %d, %s]: Can't rename: %s", "Erreur à [ligne %d, %s]: Impossible de changer le nom : %s"},
    {162, "Error at [line %d, %s]: Invalid encoding type: \"%s\"", "Erreur à [ligne %d, %s]: Méthode de codage non valable : «%s»"},
    {163, "index.htm", "index.htm"},
    {164, "No Subject", "Sans Sujet"},
    {165, "<p>Opening attached HTML file. If you are not automatically redirected, <A HREF=\"%s\">click here</A>", "<p>Si vous n'êtes pas automatiquement réorientés, <A HREF=\"%s\">cliquez ici</A> pour ouvrir le fichier ci-joint."},
    {166, "Error at [line %d, %s]: Path outside the output directory: \"%s\"", "Erreur à [ligne %d, %s]: Chemin hors du dossier de sortie : «%s»"},
    {167, "Error at [line %d, %s]: Bad segment number: %s", "Erreur à [ligne %d, %s]: Numéro de segment non valable : %s"},
    {168, "Warning: the checksum of \"%s\" does not match: the file may be damaged", "Avertissement : la somme de contrôle de «%s» ne correspond pas : le fichier est peut-être endommagé"},
    {169, "Warning: the checksum of part %s of \"%s\" does not match: the data may be damaged", "Avertissement : la somme de contrôle de la partie %s de «%s» ne correspond pas : les données sont peut-être endommagées"},
    {170, "Warning: the CRC-32 or the length of \"%s\" does not match its GZip trailer: the file may be damaged", "Avertissement : le CRC-32 ou la taille de «%s» ne correspond pas à la fin GZip : le fichier est peut-être endommagé"},
    {171, "Warning: \"%s\" was not extracted: TAR devices and FIFOs are skipped", "Avertissement : «%s» n'a pas été extrait : les périphériques et FIFO des archives TAR sont ignorés"},
    {172, "Warning: \"%s\" was not extracted: \"%s\" is a link or a file, not a directory", "Avertissement : «%s» n'a pas été extrait : «%s» est un lien ou un fichier, pas un dossier"},
    {173, "Warning: the TAR path \"%s\" leads outside the output directory: \"%s\" is used instead", "Avertissement : le chemin TAR «%s» sort du dossier de sortie : «%s» est utilisé à la place"},
    {174, "Warning: \"%s\" was not extracted: TAR members of type %s are not supported", "Avertissement : «%s» n'a pas été extrait : les membres TAR de type %s ne sont pas pris en charge"},
    {175, "Warning: the BinHex header checksum of \"%s\" does not match: its name, type or fork lengths may be damaged", "Avertissement : la somme de contrôle de l'en-tête BinHex de «%s» ne correspond pas : son nom, son type ou la taille de ses branches sont peut-être endommagés"},
    {176, "Warning: the BinHex data fork checksum of \"%s\" does not match: the file may be damaged", "Avertissement : la somme de contrôle de la branche de données BinHex de «%s» ne correspond pas : le fichier est peut-être endommagé"},
    {177, "Warning: the BinHex resource fork checksum of \"%s\" does not match: its resources may be damaged", "Avertissement : la somme de contrôle de la branche de ressources BinHex de «%s» ne correspond pas : ses ressources sont peut-être endommagées"},
    {178, "Error at [line %d, %s]: Entry %s of the AppleSingle or AppleDouble file overlaps the bytes before it", "Erreur à [ligne %d, %s]: L'entrée %s du fichier AppleSingle ou AppleDouble chevauche les octets qui la précèdent"},
    {179, "Error at [line %d, %s]: Entry %s of the AppleSingle or AppleDouble file starts past the end of the file", "Erreur à [ligne %d, %s]: L'entrée %s du fichier AppleSingle ou AppleDouble commence après la fin du fichier"},
    {180, "Error at [line %d, %s]: MIME parts nested too deeply", "Erreur à [ligne %d, %s]: Parties MIME imbriquées trop profondément"},
    {181, "Error at [line %d, %s]: Partial message without an id", "Erreur à [ligne %d, %s]: Message partiel sans identifiant"},
    {182, "Error at [line %d, %s]: The AppleSingle or AppleDouble file declares %s entries, more than any real one has", "Erreur à [ligne %d, %s]: Le fichier AppleSingle ou AppleDouble déclare %s entrées, plus qu'aucun vrai fichier n'en a"},
    {183, "Error at [line %d, %s]: Not a regular file: \"%s\"", "Erreur à [ligne %d, %s]: Pas un fichier ordinaire : «%s»"},
    {184, "Warning: \"%s\" holds split posts nested too deeply: it is kept as it is, not decoded", "Avertissement : «%s» contient des envois fractionnés imbriqués trop profondément : il est gardé tel quel, sans être décodé"},
    {185, "Part %s of %s of \"%s\" was stored; the file is written when every part has arrived.", "La partie %s sur %s de «%s» a été enregistrée ; le fichier sera écrit quand toutes les parties seront arrivées."},
    {186, "Warning: \"%s\" is incomplete: the input ends before the end of its data", "Avertissement : «%s» est incomplet : l'entrée se termine avant la fin de ses données"},
    {187, "Warning: \"%s\" is incomplete: %s of %s bytes", "Avertissement : «%s» est incomplet : %s octets sur %s"},
    {188, "Warning: \"%s\": %s characters outside the Base64 alphabet were skipped", "Avertissement : «%s» : %s caractères hors de l'alphabet Base64 ont été ignorés"},
    {189, "Removed the incomplete file \"%s\"", "Fichier incomplet «%s» supprimé"},
    {190, "Warning: \"%s\" was not extracted: its sparse map is damaged or does not fit its data", "Avertissement : «%s» n'a pas été extrait : sa table de fichier creux est endommagée ou ne correspond pas à ses données"},
    {191, "Warning: \"%s\": trailing data ignored", "Avertissement : «%s» : données finales ignorées"},
    {192, "Error at [line %d, %s]: XZ error: \"%s\"", "Erreur à [ligne %d, %s]: Erreur XZ : «%s»"},
    {193, "Error at [line %d, %s]: Zstandard error: \"%s\"", "Erreur à [ligne %d, %s]: Erreur Zstandard : «%s»"},
    {194, "Error at [line %d, %s]: bzip2 error: \"%s\"", "Erreur à [ligne %d, %s]: Erreur bzip2 : «%s»"},
    {195, "Warning: the %s check of \"%s\" does not match: the data may be damaged", "Avertissement : la vérification %s de «%s» ne correspond pas : les données sont peut-être endommagées"},
    {196, "Error at [line %d, %s]: Can't write \"%s\": %s", "Erreur à [ligne %d, %s] : Échec d'écrire «%s» : %s"},
    {197, "Inputs: %d, files decoded: %d, jobs aborted: %d, warnings: %d",
     "Entrées : %d, fichiers décodés : %d, décodages avortés : %d, avertissements : %d"},
    {198, "Try 'velbrin-decode --help'.", "Essayez « velbrin-decode --help »."},
    {199, "usage: velbrin-decode [options] PATH...", "usage : velbrin-decode [options] CHEMIN..."},
    {200, "Velbrin for Linux", "Velbrin pour Linux"},
    {201, "Drag files and folders into this window to decode them",
     "Glissez les fichiers et les dossiers dans cette fenêtre pour les décoder"},
    {202, "Cancel", "Annuler"},
    {203, "&File", "&Fichier"},
    {204, "Dec&ode...", "Déc&oder..."},
    {205, "E&xit", "&Quitter"},
    {206, "&Edit", "&Édition"},
    {207, "&Copy", "&Copier"},
    {208, "Pre&ferences...", "&Préférences..."},
    {209, "&Window", "Fenê&tre"},
    {210, "&Show Log", "&Afficher le rapport"},
    {211, "&Hide Log", "&Masquer le rapport"},
    {212, "&Help", "&Aider"},
    {213, "&Contents...", "&Contenus"},
    {214, "&About Velbrin...", "À &propos de Velbrin..."},
    {215, "Log", "Rapport"},
    {216, "unknown option %s", "option inconnue %s"},
    {217, "option %s needs a directory", "l'option %s demande un dossier"},
    {218, "option --lang needs en or fr", "l'option --lang demande en ou fr"},
    {219, "no PATH given", "aucun CHEMIN indiqué"},
    {220, "Velbrin Preferences", "Préférences"},
    {221, "Delete original files", "Effacer les fichiers originaux"},
    {222, "Fancy MIME file decoding", "Décodage du fichier préférence MIME"},
    {223, "Automatically open decoded files", "Ouvrir automatiquement les fichiers décodés"},
    {224, "Create timestamped directories", "Créer des dossiers indiquant la date et l'heure."},
    {225, "Use decode directory", "Utiliser le répertoire de décodage"},
    {226, "Decode directory:", "Répertoire de décodage :"},
    {227, "Select...", "Sélectionner..."},
    {228, "Apply", "Appliquer"},
    {229, "option %s is ambiguous", "l'option %s est ambiguë"},
    {230, "About Velbrin", "À propos de Velbrin"},
    {231, "Velbrin", "Velbrin"},
    {232, "Close", "Fermer"},
    {233, "%d more decoded files were not opened: at most %d are opened per input",
     "%d autres fichiers décodés n'ont pas été ouverts : au plus %d sont ouverts par entrée"},
    {365, "\"%s\" was not opened: it could run code or reach the network",
     "«%s» n'a pas été ouvert : il pourrait exécuter du code ou accéder au réseau"},
    {234,
     "  -o, --output-dir DIR    write decoded files into DIR, created with its parents\n"
     "      --fancy-mime        render each MIME mail as an HTML page with its attachments (default)\n"
     "      --no-fancy-mime     write only the parts of MIME mails\n"
     "      --cleanup-mime      drop the page and folder of a MIME mail that holds nothing\n"
     "      --timestamped       put the files of each input into a new folder named from the time\n"
     "      --delete-originals  delete each input that decoded without an error or a warning\n"
     "      --open              open the decoded files that are meant to be looked at (xdg-open)\n",
     "  -o, --output-dir DIR    écrit les fichiers décodés dans DIR, créé avec ses parents\n"
     "      --fancy-mime        fait de chaque courrier MIME une page HTML avec ses pièces\n"
     "                          jointes (par défaut)\n"
     "      --no-fancy-mime     n'écrit que les parties des courriers MIME\n"
     "      --cleanup-mime      supprime la page et le dossier d'un courrier MIME vide\n"
     "      --timestamped       met les fichiers de chaque entrée dans un nouveau dossier daté\n"
     "      --delete-originals  efface chaque entrée décodée sans erreur ni avertissement\n"
     "      --open              ouvre les fichiers décodés faits pour être vus (xdg-open)\n"},
    {235,
     "Decodes mail and news files (MIME, yEnc, UU, BinHex, MacBinary, AppleSingle, TAR, GZip...).\n"
     "A folder stands for every file below it, and - for standard input. Decoded files go next to\n"
     "each input unless -o is given; those of an input that is not a regular file (-, a pipe) go\n"
     "into the current folder. Ctrl+C stops the whole run and removes the file being written.\n"
     "Exit status: 0 when every input decoded cleanly, 1 when any failed, 2 for a usage error, 3 when\n"
     "every input decoded but a warning says that an output may be damaged or incomplete, 130 after\n"
     "Ctrl+C.\n"
     "\n",
     "Décode les fichiers du courrier et des news (MIME, yEnc, UU, BinHex, MacBinary, AppleSingle,\n"
     "TAR, GZip...). Un dossier vaut pour tous ses fichiers, et - pour l'entrée standard. Les fichiers\n"
     "décodés vont à côté de chaque entrée, sauf avec -o ; ceux d'une entrée qui n'est pas un fichier\n"
     "ordinaire (-, un tube) vont dans le dossier courant. Ctrl+C arrête tout et supprime le fichier\n"
     "en cours d'écriture.\n"
     "Code de sortie : 0 quand chaque entrée a été décodée sans erreur, 1 quand l'une a échoué, 2 pour\n"
     "une erreur d'utilisation, 3 quand chaque entrée a été décodée mais qu'un avertissement dit qu'un\n"
     "fichier produit est peut-être endommagé ou incomplet, 130 après Ctrl+C.\n"
     "\n"},
    {236, "Decode &Folder...", "Décoder un &dossier..."},
    {237, "%d of %d aborted", "%d sur %d avortés"},
    {238, "Completed with warnings", "Terminé avec des avertissements"},
    {239, "A decode is running. Stop it and quit?", "Un décodage est en cours. L'arrêter et quitter ?"},
    {240, "Error at [line %d, %s]: The segment store \"%s\" is in use by another run; try again when it has finished", "Erreur à [ligne %d, %s]: Le dossier de segments «%s» est utilisé par un autre décodage ; réessayez quand il sera terminé"},
    {241, "Warning: \"%s\" was joined, but decoding it failed (%s); it is kept as it is", "Avertissement : «%s» a été assemblé, mais son décodage a échoué (%s) ; il est gardé tel quel"},
    {242, "Warning: part %s came after its post was joined into \"%s\": it was not stored again", "Avertissement : la partie %s est arrivée après l'assemblage de son envoi dans «%s» : elle n'a pas été enregistrée à nouveau"},
    {243, "Error at [line %d, %s]: No free name is left for \"%s\"", "Erreur à [ligne %d, %s]: Plus aucun nom libre pour «%s»"},
    {244, "Warning: \"%s\" was not extracted: %s", "Avertissement : «%s» n'a pas été extrait : %s"},
    // The options after --open: one text would not fit the room of a string.
    {248,
     "      --pending           decode nothing: list the split posts waiting for parts in the folders\n"
     "                          given (default: -o DIR, else the current folder)\n"
     "  -j, --jobs N            decode up to N inputs at once, each in a process of its own, their\n"
     "                          lines printed job by job (0: one per core; default: 1)\n"
     "  -q, --quiet             print only failures, and no summary\n"
     "      --lang en|fr        language of the messages (default: from LC_ALL, LC_MESSAGES, LANG)\n"
     "  -h, --help              show this help\n"
     "  -V, --version           show the version\n"
     "  --                      every later argument is a PATH\n",
     "      --pending           ne décode rien : liste les envois fractionnés qui attendent des\n"
     "                          parties dans les dossiers indiqués (par défaut : -o DIR, sinon le\n"
     "                          dossier courant)\n"
     "  -j, --jobs N            décode jusqu'à N entrées à la fois, chacune dans son propre\n"
     "                          processus, leurs lignes affichées décodage par décodage\n"
     "                          (0 : un par cœur ; par défaut : 1)\n"
     "  -q, --quiet             n'affiche que les échecs, sans bilan\n"
     "      --lang en|fr        langue des messages (par défaut : LC_ALL, LC_MESSAGES, LANG)\n"
     "  -h, --help              affiche cette aide\n"
     "  -V, --version           affiche la version\n"
     "  --                      tout argument suivant est un CHEMIN\n"},
    {245, "option %s needs a number of jobs (0 for one per core)", "l'option %s demande un nombre de décodages (0 pour un par cœur)"},
    {246, "Error at [line %d, %s]: The process decoding \"%s\" was ended by %s", "Erreur à [ligne %d, %s]: Le processus qui décodait «%s» a été arrêté par %s"},
    {247, "Error at [line %d, %s]: The process decoding \"%s\" ended with status %d", "Erreur à [ligne %d, %s]: Le processus qui décodait «%s» s'est terminé avec le code %d"},
    {249, "Warning: the %s data of \"%s\" is damaged (\"%s\"): what came before the damage is kept", "Avertissement : les données %s de «%s» sont endommagées («%s») : ce qui précède les dommages est conservé"},
    {294, "Warning: the last part of \"%s\" ends at byte %s of %s: the post cannot be complete", "Avertissement : la dernière partie de «%s» se termine à l'octet %s sur %s : l'envoi ne peut pas être complet"},
    {330, "usage: velbrin [options] [PATH...]", "usage : velbrin [options] [CHEMIN...]"},
    {331, "Try 'velbrin --help'.", "Essayez « velbrin --help »."},
    {332,
     "Opens the Velbrin window and decodes the files and folders given (a folder stands for every\n"
     "file below it). The window closes by itself when every input decoded cleanly, and otherwise\n"
     "stays open with its log. A path that starts with - is given as ./-name, or after --.\n"
     "Exit status: 0 when every input decoded cleanly (or none was given), 1 when any failed or the\n"
     "run was cancelled, 2 for a usage error, 3 when every input decoded but a warning says that an\n"
     "output may be damaged or incomplete.\n"
     "\n"
     "  -h, --help              show this help\n"
     "  -V, --version           show the version\n"
     "  --                      every later argument is a PATH\n",
     "Ouvre la fenêtre de Velbrin et décode les fichiers et les dossiers indiqués (un dossier vaut\n"
     "pour tous ses fichiers). La fenêtre se ferme d'elle-même quand chaque entrée a été décodée sans\n"
     "erreur, et reste sinon ouverte avec son rapport. Un chemin qui commence par - s'écrit ./-nom,\n"
     "ou après --.\n"
     "Code de sortie : 0 quand chaque entrée a été décodée sans erreur (ou sans entrée), 1 quand l'une\n"
     "a échoué ou que le décodage a été annulé, 2 pour une erreur d'utilisation, 3 quand chaque entrée\n"
     "a été décodée mais qu'un avertissement dit qu'un fichier produit est peut-être endommagé ou\n"
     "incomplet.\n"
     "\n"
     "  -h, --help              affiche cette aide\n"
     "  -V, --version           affiche la version\n"
     "  --                      tout argument suivant est un CHEMIN\n"},
    {333, "Cancelled, not decoded: %d", "Annulé, non décodés : %d"},
    {334, "Not decoded: \"%s\"", "Non décodé : «%s»"},
    {335, "Complete, files extracted: %d", "Terminé, fichiers extraits : %d"},
    {336, "No program could open the help file:\n%s", "Aucun programme n'a pu ouvrir le fichier d'aide :\n%s"},
    {337, "The help file is missing:\n%s", "Le fichier d'aide est introuvable :\n%s"},
    {295, "Warning: part %s of \"%s\" starts at byte %s where byte %s was due: the post cannot be complete", "Avertissement : la partie %s de «%s» commence à l'octet %s au lieu de l'octet %s : l'envoi ne peut pas être complet"},
    {296, "Warning: \"%s\" has a damaged TAR header: skipping to the next header", "Avertissement : «%s» a un en-tête TAR endommagé : passage à l'en-tête suivant"},
    {297, "Warning: \"%s\" has a malformed TAR extended header: it is read up to the damage", "Avertissement : «%s» a un en-tête TAR étendu mal formé : il est lu jusqu'au dommage"},
    {298, "Warning: \"%s\" was not extracted: its TAR size \"%s\" is not a size", "Avertissement : «%s» n'a pas été extrait : sa taille TAR «%s» n'est pas une taille"},
    {344, "Warning: the decoding of \"%s\" was stopped before its end and was done again: what the stopped run had written of it may be there twice, a file it had begun cut short", "Avertissement : le décodage de «%s» a été interrompu avant sa fin et a été refait : ce que le décodage interrompu en avait écrit peut se trouver en double, un fichier commencé tronqué"},
    {341, "Warning: part %s of \"%s\" in \"%s\" belongs to another post of that name: it was not stored", "Avertissement : la partie %s de «%s» dans «%s» appartient à un autre envoi de ce nom : elle n'a pas été enregistrée"},
    {342, "Warning: the segment store \"%s\" holds files it did not write, left in place: %s", "Avertissement : le dossier de segments «%s» contient des fichiers qu'il n'a pas écrits, laissés en place : %s"},
    {343, "Warning: part %s of \"%s\" in \"%s\" is not as it was stored: it must come again", "Avertissement : la partie %s de «%s» dans «%s» n'est plus telle qu'elle a été enregistrée : elle doit être envoyée à nouveau"},
    {360, "Warning: the link \"%s\" was not made: its target \"%s\" is empty, absolute or leads outside the output directory", "Avertissement : le lien «%s» n'a pas été créé : sa cible «%s» est vide, absolue ou sort du dossier de sortie"},
    {361, "Warning: the link \"%s\" was not made: a later member of the archive took its name", "Avertissement : le lien «%s» n'a pas été créé : un membre suivant de l'archive a pris son nom"},
    {362, "Warning: the hard link \"%s\" was not made: \"%s\" is not a file extracted before it from this archive", "Avertissement : le lien physique «%s» n'a pas été créé : «%s» n'est pas un fichier extrait avant lui de cette archive"},
    {363, "Warning: \"%s\" is incomplete: the archive \"%s\" ends after %s of its %s bytes", "Avertissement : «%s» est incomplet : l'archive «%s» se termine après %s de ses %s octets"},
    {262, "Warning: \"%s\": %s damaged UU lines were skipped", "Avertissement : «%s» : %s lignes UU endommagées ont été ignorées"},
    {263, "Warning: nothing decodable follows the begin line of \"%s\": no file was written", "Avertissement : rien de décodable ne suit la ligne begin de «%s» : aucun fichier n'a été écrit"},
    {275, "Nothing to decode in \"%s\"", "Rien à décoder dans «%s»"},
    {276, "write error: %s", "erreur d'écriture : %s"},
    {281, "-> Stored part %s of %s of \"%s\"; missing: %s", "-> Partie %s sur %s de «%s» enregistrée ; manquantes : %s"},
    {282, "-> Stored parts %s of %s of \"%s\"; missing: %s", "-> Parties %s sur %s de «%s» enregistrées ; manquantes : %s"},
    {283, "-> Stored part %s of \"%s\" (total not known yet); missing: %s",
     "-> Partie %s de «%s» enregistrée (total encore inconnu) ; manquantes : %s"},
    {284, "-> Stored parts %s of \"%s\" (total not known yet); missing: %s",
     "-> Parties %s de «%s» enregistrées (total encore inconnu) ; manquantes : %s"},
    {285, "none", "aucune"},
    {286, "none so far", "aucune pour l'instant"},
    {287, "%s and %d more", "%s et %d autres"},
    {288, "-> Deleted \"%s\"", "-> Suppression de «%s»"},
    {289, "\"%s\": parts stored: %d of %d; missing: %s", "«%s» : parties enregistrées : %d sur %d ; manquantes : %s"},
    {290, "\"%s\": parts stored: %d (total not known yet); missing: %s",
     "«%s» : parties enregistrées : %d (total encore inconnu) ; manquantes : %s"},
    {291, "Warning: the segment store \"%s\" cannot be read: %s", "Avertissement : le dossier de segments «%s» ne peut pas être lu : %s"},
    {292, "Posts waiting: %d", "Envois en attente : %d"},
    {293, ", posts waiting: %d", ", envois en attente : %d"},
};

// Two texts under one id would show the first to every caller of the second.
constexpr bool idsUnique()
{
    // Compares every pair of entries, so n entries take n*(n-1)/2 comparisons. For example, 3
    // entries give the pairs (0,1), (0,2) and (1,2). The function is constexpr and is used in a
    // static_assert, so this loop runs while the program is built and costs nothing at run time.
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        // j starts just past i, so each pair is compared once and no entry is compared with
        // itself; comparing an entry with itself would always match and fail the check.
        for (std::size_t j = i + 1; j < std::size(kTexts); ++j) {
            // One shared id is enough to fail, so the first match ends the check at once.
            if (kTexts[i].id == kTexts[j].id)
                return false;
        }
    }
    // Reached only when no pair matched; a table with zero or one entry gets here without
    // comparing anything.
    return true;
}
// Stops the build when an entry is added under an id already in use. Otherwise the later text
// would never be shown: stringText returns the first entry, by position, whose id matches.
static_assert(idsUnique(), "two texts share an id");

// Set once before main runs, from LC_ALL, LC_MESSAGES or LANG; setLanguage replaces it later.
// Setting it here does not hand a locale to Vek::setSystemTextLocale; only setLanguage does that,
// so the system's texts follow the chosen language only after a call to setLanguage.
Language gLanguage = languageFromEnvironment();

// A UTF-8 locale of the language for the system's own texts, made once; null when the system
// has none (then the process's locale gives them).
locale_t makeSystemTextLocale(Language language)
{
    // Only the message and character-type categories come from the named locale. newlocale is
    // given no base, so the categories outside this mask (numbers, times, collation and the rest)
    // come from the POSIX locale.
    const int categories = LC_MESSAGES_MASK | LC_CTYPE_MASK;
    // English uses C.UTF-8: the system's untranslated texts with UTF-8 character handling. When
    // the system has no such locale, newlocale returns null and that null is returned as it is.
    if (language == Language::English)
        return ::newlocale(categories, "C.UTF-8", nullptr);
    // Tried in this order; the first locale the system has installed wins. fr_FR appears under
    // both common spellings of its UTF-8 suffix. A system that has only fr_CA.UTF-8 gets it after
    // both fr_FR names fail.
    for (const char* name : {"fr_FR.UTF-8", "fr_FR.utf8", "fr_CA.UTF-8", "fr_BE.UTF-8", "fr_CH.UTF-8"}) {
        // newlocale returns null for a name the system lacks, so a failed name needs no cleanup
        // and the loop moves on to the next one.
        if (const locale_t locale = ::newlocale(categories, name, nullptr))
            return locale;
    }
    // No French UTF-8 locale is installed; a null result leaves the system's texts to the
    // process's own locale.
    return nullptr;
}

} // namespace

// Only the first two characters decide. For example, LANG=fr_FR.UTF-8 gives French; LC_ALL=C with
// LANG=fr_FR gives English, because LC_ALL is looked at first and is set; LANG=de_DE gives
// English. Any value that does not begin with "fr" gives English.
Language languageFromEnvironment()
{
    // The first of these that is set and not empty decides, as for every program's messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // std::getenv returns null for a variable that is not set, so the null test on the next
        // line is needed before the value is read.
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so LC_ALL="" passes the decision on to LC_MESSAGES.
        // value[1] is read only when value[0] is 'f'; the string then holds at least 'f' and its
        // terminating zero, so that read stays inside the string.
        if (value && *value)
            return value[0] == 'f' && value[1] == 'r' ? Language::French : Language::English;
    }
    // Reached only when all three variables are unset or empty.
    return Language::English;
}

// The language stringText uses right now: the one from the environment at start-up, or the last
// one given to setLanguage.
Language language()
{
    // Read without the lock that guards the preferences record; every call returns the variable's
    // value at that moment.
    return gLanguage;
}

// Switches the user's texts and the system's texts together, so that one log line does not mix the
// two languages.
void setLanguage(Language language)
{
    // Set first, so that any stringText call made after this point returns the new language's
    // texts.
    gLanguage = language;
    // The locale comes from systemTextLocale and is created only once per language, so switching
    // back and forth creates no new locales. It may be null when the system has no fitting locale,
    // and it is passed on as it is.
    Vek::setSystemTextLocale(systemTextLocale(language));
}

// Both locales are created on the first call, whichever language that call asks for. Later calls
// only return the one that was kept.
locale_t systemTextLocale(Language language)
{
    // Function-local statics are initialised once, and C++ makes that first initialisation safe
    // when several threads call at once. They are never freed, so the handle this function returns
    // stays valid for the whole life of the process.
    static const locale_t english = makeSystemTextLocale(Language::English);
    // Null when no French UTF-8 locale is installed; that null is then returned on every French
    // call.
    static const locale_t french = makeSystemTextLocale(Language::French);
    // Any language other than French gets the English locale.
    return language == Language::French ? french : english;
}

// Copies the text of the id in the current language. An id that is not in the table gives an empty
// string, and the caller gets no error. Placeholders come back unfilled.
std::string stringText(int id)
{
    // A handful of texts: a scan keeps the table free to be in any order.
    const auto found = std::find_if(std::begin(kTexts), std::end(kTexts), [id](const Entry& entry) { return entry.id == id; });
    // An unknown id lands here, and the empty string tells the caller that no text exists under
    // it.
    if (found == std::end(kTexts) || found->id != id)
        return {};
    // gLanguage is read again on every call. A setLanguage between two calls therefore changes the
    // language of the second text, even when both texts belong to one message.
    return gLanguage == Language::French ? found->french : found->english;
}
