// The client object of a title or effect filter on the "Title" track: which
// plug-in class draws it and the parameter text it draws from. The filter
// owns it (the filter classes are registered as owning their client objects).
#pragma once

#include <string>

#include <engine/ZtObject.h>

class CFilterClip : public CObject {
 public:
  enum Type { Effect = 0, Title = 1, Overlay = 2, Transition = 3 };

  CFilterClip(int nType, std::string parameter) : m_nType(nType), m_strParameter(std::move(parameter)) {}

  int GetType() const { return m_nType; }
  const std::string& GetParameter() const { return m_strParameter; }
  void SetParameter(std::string text) { m_strParameter = std::move(text); }
  // The type word of the project file.
  const char* GetTypeWord() const;
  // The type of a type word (case ignored); -1 for none of the four.
  static int TypeOfWord(const std::string& word);

 private:
  int m_nType;
  std::string m_strParameter;
};
