// xml_builder.cpp
