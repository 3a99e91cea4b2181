/*
 * Carries out the Connected switch, holding a value set during loading until Loaded applies it.
 * Keeps the list of registered datasets without duplicates. CloseDataSets empties that list by
 * closing datasets from the last registered one.
 */
#include "components/VlmConnection.h"

#include <algorithm>

void TVlmCustomConnection::SetConnected(bool Value) {
  if (FLoading) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected())
    return;
  if (Value) {
    if (BeforeConnect)
      BeforeConnect(*this);
    DoConnect();
    if (AfterConnect)
      AfterConnect(*this);
  } else {
    if (BeforeDisconnect)
      BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect)
      AfterDisconnect(*this);
  }
}

void TVlmCustomConnection::Loaded() {
  FLoading = false;
  if (FStreamedConnected)
    SetConnected(true);
}

void TVlmCustomConnection::RegisterClient(IVlmConnectionClient *Client) {
  if (std::find(FDataSets.begin(), FDataSets.end(), Client) == FDataSets.end())
    FDataSets.push_back(Client);
}

void TVlmCustomConnection::UnregisterClient(IVlmConnectionClient *Client) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), Client), FDataSets.end());
}

void TVlmCustomConnection::CloseDataSets() {
  // a closing dataset unregisters itself; one that does not is dropped
  while (!FDataSets.empty()) {
    IVlmConnectionClient *last = FDataSets.back();
    last->CloseForConnection();
    // Pops only when the dataset stayed in the list. A client that unregistered itself is not
    // removed twice, and the loop still ends.
    if (!FDataSets.empty() && FDataSets.back() == last)
      FDataSets.pop_back();
  }
}
