/*
 * Holds the dialog's French texts by id and fills their "%s" placeholders from a list of
 * arguments.
 */
#include <relocator/RelocatorStrings.h>

#include <map>

// An unknown id yields an empty string, not an error. The table is built once, on the first call.
std::string RelocatorString(int id) {
  static const std::map<int, std::string> table = {
      {kStrAboutEntry, "QsUtil"},
      {kStrProjectFilter, "Fichier de projet"},
      {kStrCannotOpen, "%s\nImpossible d'ouvrir le fichier.\nMauvais chemin d'accès..."},
      {kStrOpenFailed, "Échec lors de l'ouverture du projet..."},
      {kStrIncompatible, "Fichier non compatible!"},
      {kStrDone, "Complété"},
      {kStrCopying, "Copie %s ..."},
      {kStrChooseProject, "Veuillez choisir une fichier de projet"},
      {kStrNotFound, "%s introuvable!"},
      {kStrChooseFolder, "Sélectionner le dossier"},
      {kStrTargetLabel, "Répertoire cible (Fichier de projet : %s)"},
      {kStrOverwrite, "Un fichier du même nom existe déjà. Désirez-vous l'écraser?"},
      {kStrAppTitle, "Relocateur"},
  };
  const auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

// Arguments are used in order: kStrCopying with "a.avi" gives "Copie a.avi ...". Inserted text is
// not scanned again, so a "%s" inside a path stays.
std::string FormatRelocatorString(int id, const std::vector<std::string>& args) {
  const std::string text = RelocatorString(id);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      // A placeholder without an argument vanishes; surplus arguments are ignored.
      if (next < args.size()) out += args[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}
