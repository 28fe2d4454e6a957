// The "add a property here" form: defaults and the body of POST /create.
export const DEAL_TYPES = Object.freeze([
  { value: 'sale', label: 'فروش' },
  { value: 'rental', label: 'اجاره' },
])

export const STATUSES = Object.freeze([
  { value: 'available', label: 'فعال' },
  { value: 'sold', label: 'فروخته شده' },
  { value: 'rented', label: 'اجاره شده' },
  { value: 'archived', label: 'بایگانی' },
])

export const CREATE_MESSAGES = Object.freeze({
  noPermission: 'شما مجاز به ایجاد ملک نیستید',
  archive: 'ایجاد ملک جدید در حالت بایگانی غیرفعال است',
  noType: 'نوع ملک را انتخاب کنید',
  failed: 'خطا در ذخیره ملک',
  network: 'خطا در ارتباط با سرور',
})

export function emptyCreateForm() {
  return {
    typeName: '',
    dealType: 'sale',
    status: 'available',
    price: 0,
    prepaid: 0,
    rent: 0,
    metraj: '',
    dimension: '',
    publishWeb: false,
    shareCloud: true,
    address: '',
    desc: '',
    ownerId: 0,
    agentId: 0,
    water: 0,
    electricity: 0,
    gas: 0,
  }
}

const num = (v) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

// The body for /create, or {error} when the chosen type does not exist.
export function buildCreateBody(form, types, point) {
  const type = (types || []).find((t) => t.Name === form.typeName)
  if (!type) return { error: CREATE_MESSAGES.noType }
  const rental = form.dealType === 'rental'
  return {
    body: {
      type: type.Id,
      metraj: String(form.metraj ?? ''),
      dimension: String(form.dimension ?? ''),
      address: String(form.address ?? ''),
      price: rental ? 0 : num(form.price),
      PrepaidPrice: rental ? num(form.prepaid) : 0,
      MonthlyRent: rental ? num(form.rent) : 0,
      DealType: rental ? 'rental' : 'sale',
      lat: point.lat,
      lng: point.lng,
      phone: '',
      desc: String(form.desc ?? ''),
      water: num(form.water),
      gas: num(form.gas),
      electricity: num(form.electricity),
      AgentID: num(form.agentId),
      Status: form.status || 'available',
      CustomerID: num(form.ownerId),
      SoldToCustomerID: 0,
      PublishWeb: form.publishWeb ? 1 : 0,
      ShareCloud: form.shareCloud ? 1 : 0,
    },
  }
}
