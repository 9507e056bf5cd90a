#pragma once
// The desktop credential store (the freedesktop Secret Service), holding one
// secret per database, identified by the program title and the database path.

#include <optional>
#include <string>

namespace parlaverse::secret_store {

/// Stores the secret; throws Error("CredentialStoreError") when no credential
/// store can take it. Nothing is written anywhere else.
void store(const std::string& title, const std::string& path, const std::string& secret);

/// The stored secret, or absent; throws Error("CredentialStoreError") when the
/// store cannot be reached.
std::optional<std::string> lookup(const std::string& title, const std::string& path);

/// Removes the secret; throws Error("CredentialStoreError") when the store
/// cannot be reached.
void clear(const std::string& title, const std::string& path);

}  // namespace parlaverse::secret_store
