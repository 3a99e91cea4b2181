// VlmConnection: TVlmCustomConnection, the connection base class of the
// dataset components: the Connected switch with its four events, the
// LoginPrompt property, deferred connecting while the component is being
// loaded, and the list of datasets registered with the connection.
//
// Sequence of Connected := True: BeforeConnect, DoConnect, AfterConnect;
// of Connected := False: BeforeDisconnect, DoDisconnect, AfterDisconnect.
// Setting the current value does nothing. When DoConnect raises, the
// exception passes and AfterConnect is not called.
//
// Thread-safety: a connection and its datasets are used by one thread at a
// time.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TVlmCustomConnection;

// What a connection needs of a dataset registered with it.
class IVlmConnectionClient {
public:
  virtual ~IVlmConnectionClient() = default;
  // Closes the dataset (the connection is going away); it unregisters.
  virtual void CloseForConnection() = 0;
};

class TVlmCustomConnection {
public:
  using TNotifyEvent = std::function<void(TVlmCustomConnection &Sender)>;

  TVlmCustomConnection() = default;
  // Descendants disconnect in their own destructors; the base only forgets
  // its datasets.
  virtual ~TVlmCustomConnection() = default;
  TVlmCustomConnection(const TVlmCustomConnection &) = delete;
  TVlmCustomConnection &operator=(const TVlmCustomConnection &) = delete;

  const std::string &Name() const { return FName; }
  virtual void SetName(const std::string &Value) { FName = Value; }

  bool Connected() const { return GetConnected(); }
  // Raises what connecting or disconnecting raises. While loading, the
  // value is kept and applied by Loaded.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Kept for the framework's sake; no login dialog is ever shown.
  bool LoginPrompt = true;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  // Loading from a stored form: between BeginLoading and Loaded a stored
  // Connected is remembered; Loaded applies it.
  void BeginLoading() { FLoading = true; }
  bool Loading() const { return FLoading; }
  virtual void Loaded();

  // Registered datasets, in registration order.
  void RegisterClient(IVlmConnectionClient *Client);
  virtual void UnregisterClient(IVlmConnectionClient *Client);
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  IVlmConnectionClient *DataSet(int Index) const { return FDataSets.at(static_cast<size_t>(Index)); }
  // Closes every registered dataset, the last first.
  void CloseDataSets();

protected:
  virtual bool GetConnected() const = 0;
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}

private:
  std::string FName;
  bool FLoading = false;
  bool FStreamedConnected = false;
  std::vector<IVlmConnectionClient *> FDataSets;
};
