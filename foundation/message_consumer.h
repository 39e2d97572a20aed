// The one operation through which a producer hands a value to whoever consumes it. Which thread calls
// consume, and what it may do there, is each implementation's contract.
#pragma once

namespace Toolkit {

template <class T>
class MessageConsumer {
 public:
  virtual void consume(const T& item) = 0;
  virtual ~MessageConsumer() = default;
};

}  // namespace Toolkit
