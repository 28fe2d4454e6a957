-- OpenStreetMap tags to the OpenMapTiles vector schema (the layers and attributes the street style
-- reads), for tilemaker. Names keep "name", "name:fa" and "name_en" so Persian labels can fall back.

node_keys = { "place", "amenity", "shop", "tourism", "historic", "railway", "man_made", "leisure", "aeroway" }

local function setNames(obj)
  local name = obj:Find("name")
  if name ~= "" then obj:Attribute("name", name) end
  local fa = obj:Find("name:fa")
  if fa ~= "" then obj:Attribute("name:fa", fa) end
  local en = obj:Find("name:en")
  if en ~= "" then obj:Attribute("name_en", en) end
end

-- Place classes: the zoom they appear from and their rank (lower is more important).
local placeZoom = { country = 0, state = 3, city = 0, town = 7, village = 10, hamlet = 12,
                    suburb = 11, quarter = 12, neighbourhood = 13, locality = 13, isolated_dwelling = 14 }
local placeRank = { country = 1, state = 2, city = 3, town = 5, village = 7, hamlet = 9,
                    suburb = 10, quarter = 11, neighbourhood = 12, locality = 13, isolated_dwelling = 14 }

-- Points of interest: OSM value to the schema's class (the sprite names its icons the same way).
local poiClass = {
  hospital = "hospital", clinic = "doctor", doctors = "doctor", dentist = "dentist", pharmacy = "pharmacy",
  school = "school", kindergarten = "school", university = "college", college = "college", library = "library",
  bank = "bank", atm = "bank", cafe = "cafe", restaurant = "restaurant", fast_food = "fast-food",
  fuel = "fuel", parking = "parking", police = "police", fire_station = "fire-station", post_office = "post",
  place_of_worship = "religious-muslim", townhall = "town-hall", cinema = "cinema", theatre = "theatre",
  toilets = "toilet", embassy = "embassy", bus_station = "bus",
  supermarket = "grocery", convenience = "grocery", bakery = "bakery", mall = "shop", department_store = "shop",
  museum = "museum", attraction = "attraction", hotel = "lodging", information = "information", zoo = "zoo",
  monument = "monument", memorial = "monument", stadium = "stadium", playground = "playground", park = "park",
}

local function poiFor(obj)
  for _, key in ipairs({ "amenity", "shop", "tourism", "historic", "leisure" }) do
    local v = obj:Find(key)
    if v ~= "" then
      return poiClass[v] or (key == "shop" and "shop" or nil), v
    end
  end
  if obj:Find("man_made") == "tower" and obj:Find("tourism") ~= "" then return "attraction", "tower" end
  return nil, nil
end

function node_function(node)
  local place = node:Find("place")
  if place ~= "" then
    node:Layer("place", false)
    node:Attribute("class", place)
    setNames(node)
    node:AttributeNumeric("rank", placeRank[place] or 15)
    if node:Find("capital") == "yes" then node:AttributeNumeric("capital", 2) end
    local pop = tonumber(node:Find("population"))
    if pop then node:AttributeNumeric("population", pop) end
    node:MinZoom(placeZoom[place] or 14)
    return
  end

  local railway = node:Find("railway")
  if railway == "station" or railway == "halt" or railway == "subway_entrance" then
    node:Layer("poi", false)
    node:Attribute("class", node:Find("station") == "subway" and "rail-metro" or "rail")
    node:Attribute("subclass", railway)
    setNames(node)
    node:AttributeNumeric("rank", 20)
    return
  end

  local class, subclass = poiFor(node)
  if class and node:Find("name") ~= "" then
    node:Layer("poi", false)
    node:Attribute("class", class)
    node:Attribute("subclass", subclass)
    setNames(node)
    node:AttributeNumeric("rank", 30)
    node:MinZoom(class == "attraction" and 12 or 14)
  end
end

-- Road classes: the zoom they appear from, and the zoom their names appear from.
local roadZoom = { motorway = 4, trunk = 5, primary = 7, secondary = 9, tertiary = 11, minor = 12,
                   service = 13, track = 13, path = 14 }
local nameZoom = { motorway = 10, trunk = 10, primary = 12, secondary = 13, tertiary = 13, minor = 14,
                   service = 14, track = 14, path = 14 }
local roadClass = {
  motorway = "motorway", motorway_link = "motorway", trunk = "trunk", trunk_link = "trunk",
  primary = "primary", primary_link = "primary", secondary = "secondary", secondary_link = "secondary",
  tertiary = "tertiary", tertiary_link = "tertiary", unclassified = "minor", residential = "minor",
  living_street = "minor", road = "minor", service = "service", track = "track",
  footway = "path", path = "path", pedestrian = "path", cycleway = "path", steps = "path", bridleway = "path",
}

local landuseClass = {
  residential = "residential", commercial = "commercial", retail = "retail", industrial = "industrial",
  cemetery = "cemetery", military = "military", railway = "railway", garages = "residential",
}
local amenityLanduse = { university = "university", college = "college", school = "school",
                         kindergarten = "kindergarten", hospital = "hospital" }
local landcoverClass = { wood = "wood", forest = "wood", scrub = "wood", grassland = "grass", grass = "grass",
                         meadow = "grass", farmland = "farmland", orchard = "farmland", vineyard = "farmland",
                         heath = "grass", sand = "sand", beach = "sand", wetland = "wetland" }

local function labelPoint(way, layer, class)
  if way:Find("name") == "" then return end
  way:LayerAsCentroid(layer)
  way:Attribute("class", class)
  setNames(way)
end

function way_function(way)
  local highway = way:Find("highway")
  local railway = way:Find("railway")
  local waterway = way:Find("waterway")
  local building = way:Find("building")
  local natural = way:Find("natural")
  local landuse = way:Find("landuse")
  local leisure = way:Find("leisure")
  local amenity = way:Find("amenity")
  local closed = way:IsClosed()

  if highway ~= "" and highway ~= "area" then
    local class = roadClass[highway]
    if class then
      way:Layer("transportation", false)
      way:Attribute("class", class)
      if highway ~= class then way:Attribute("subclass", highway) end
      if highway:find("_link") then way:AttributeNumeric("ramp", 1) end
      if way:Find("bridge") == "yes" then way:Attribute("brunnel", "bridge") end
      if way:Find("tunnel") == "yes" then way:Attribute("brunnel", "tunnel") end
      if way:Find("oneway") == "yes" then way:AttributeNumeric("oneway", 1) end
      way:MinZoom(roadZoom[class] or 14)
      if way:Find("name") ~= "" or way:Find("ref") ~= "" then
        way:Layer("transportation_name", false)
        way:Attribute("class", class)
        setNames(way)
        if way:Find("ref") ~= "" then way:Attribute("ref", way:Find("ref")) end
        way:MinZoom(nameZoom[class] or 14)
      end
    end
    return
  end

  if railway == "rail" or railway == "subway" or railway == "light_rail" or railway == "tram" then
    way:Layer("transportation", false)
    way:Attribute("class", railway == "rail" and "rail" or "transit")
    way:Attribute("subclass", railway)
    if way:Find("tunnel") == "yes" then way:Attribute("brunnel", "tunnel") end
    way:MinZoom(10)
    return
  end

  if waterway == "river" or waterway == "stream" or waterway == "canal" or waterway == "ditch" or waterway == "drain" then
    way:Layer("waterway", false)
    way:Attribute("class", waterway)
    setNames(way)
    way:MinZoom(waterway == "river" and 9 or 12)
    return
  end

  if building ~= "" and closed then
    way:Layer("building", true)
    way:MinZoom(13)
    return
  end

  if closed and (natural == "water" or landuse == "reservoir" or landuse == "basin" or leisure == "swimming_pool") then
    way:Layer("water", true)
    local w = way:Find("water")
    way:Attribute("class", (w == "river" and "river") or (w == "pond" and "pond") or (leisure == "swimming_pool" and "swimming_pool") or "lake")
    labelPoint(way, "water_name", "lake")
    return
  end

  if closed and (leisure == "park" or leisure == "garden" or leisure == "nature_reserve" or landuse == "recreation_ground") then
    way:Layer("park", true)
    way:Attribute("class", leisure ~= "" and leisure or landuse)
    setNames(way)
    labelPoint(way, "park", leisure ~= "" and leisure or landuse)
    return
  end

  if closed and (landcoverClass[natural] or landcoverClass[landuse]) then
    way:Layer("landcover", true)
    way:Attribute("class", landcoverClass[natural] or landcoverClass[landuse])
    way:Attribute("subclass", natural ~= "" and natural or landuse)
    return
  end

  local lu = landuseClass[landuse] or amenityLanduse[amenity]
  if closed and lu then
    way:Layer("landuse", true)
    way:Attribute("class", lu)
    way:MinZoom(lu == "residential" and 6 or 10)
    local class = poiClass[amenity]
    if class then labelPoint(way, "poi", class) elseif landuse == "commercial" or landuse == "retail" then labelPoint(way, "poi", "shop") end
    return
  end
end
