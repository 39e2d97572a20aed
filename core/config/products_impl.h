// A list of the family's installed products. Registered with the archive library for serialization through
// pointers under its class name ("config::products_impl"); none of the configuration files holds it.
#pragma once

#include <boost/serialization/export.hpp>
#include <list>
#include <string>

namespace config {

struct products_impl {
  struct product {
    std::wstring m_product_id;
    std::wstring m_product_name;
    std::wstring m_product_path;

    template <class Archive>
    void serialize(Archive& ar, unsigned int version);
  };

  std::list<product> m_products;

  virtual ~products_impl() = default;

  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

}  // namespace config

BOOST_CLASS_EXPORT_KEY2(config::products_impl, "config::products_impl")
