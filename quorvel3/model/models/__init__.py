"""The models of a table's column groups and the schemas that build them."""
